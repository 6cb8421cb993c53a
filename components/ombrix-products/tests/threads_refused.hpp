#pragma once

// Runs a check in a child process where the system refuses every new thread: a process limit of
// none, the superuser giving up its rights first since the limit does not bind it. Whatever the
// check does, the parent survives it and reads how the child ended.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace ombrix_test {

struct RefusedThreadsOutcome {
  std::optional<std::string> skipped;  // why threads could not be refused here
  bool exited = false;                 // false: the child was ended by a signal (an abort)
  int code = 0;                        // the check's exit code when it exited
};

// `check` returns the child's exit code: 0 when it saw what it expected. Codes 3 to 5 are taken.
template <class Check>
RefusedThreadsOutcome with_threads_refused(const Check& check) {
  const pid_t child = ::fork();
  if (child < 0) return {std::string("cannot start a child process"), false, 0};
  if (child == 0) {
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(3);
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) ::_exit(4);
    ::_exit(check());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return {std::string("lost the child process"), false, 0};
  if (!WIFEXITED(status)) return {std::nullopt, false, 0};
  switch (WEXITSTATUS(status)) {
    case 3: return {std::string("cannot give up superuser rights here"), true, 3};
    case 4: return {std::string("cannot lower the process limit here"), true, 4};
    case 5: return {std::string("the process limit does not stop threads here"), true, 5};
    default: return {std::nullopt, true, WEXITSTATUS(status)};
  }
}

}  // namespace ombrix_test
