#!/usr/bin/env bash
# Installs, builds and runs every test: the C++ tests (plain and under
# AddressSanitizer + UndefinedBehaviorSanitizer), the Python module's tests,
# and each fuzz target for a bounded time.
#   OMBRIX_TEST_JOBS   parallel build and test jobs (default: processor count)
#   OMBRIX_FUZZ_SECONDS seconds per fuzz target (default 20; 0 skips fuzzing)
#   OMBRIX_SKIP_SANITIZE=1 skips the sanitizer tests (local iteration only)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${OMBRIX_TEST_JOBS:-$(nproc)}"
fuzz_seconds="${OMBRIX_FUZZ_SECONDS:-20}"

# Each phase says how long the one before it took, so a slow run shows where its time went.
phase_start=$SECONDS
phase() {
  [ -z "${phase_name:-}" ] || echo "   ($phase_name: $((SECONDS - phase_start)) s)"
  phase_name="$1"; phase_start=$SECONDS
  [ -z "$1" ] || echo "== $1"
}

bash scripts/setup.sh

# Cached objects are keyed on paths relative to the clone, so a rerun, or another clone of the
# same sources, compiles only what changed. Depend mode reads the headers a compile used from
# the compiler's dependency file, where ccache would otherwise run the preprocessor once more
# on every miss (a fresh clone misses everything).
# ccache caches the test programs' precompiled headers, and the compiles that use them, only when
# told to leave the headers' defines and time macros to the compiler, which checks them itself.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1 CCACHE_SLOPPINESS=pch_defines,time_macros

# The module is built in the plain test build, for the default python3 and for each further
# interpreter (CPython 3.13), linked against the same libraries.
. scripts/pythons.sh
python_list="$(ombrix_pythons)"
read -r -a pythons <<< "${python_list//$'\n'/ }"
extra_pythons=""
for py in "${pythons[@]:1}"; do extra_pythons="$extra_pythons${extra_pythons:+;}$(command -v "$py")"; done

configure() {  # build-dir, extra cmake args...
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja -DOMBRIX_BUILD_TESTS=ON "$@" > "$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; return 1; }
}
mkdir -p build

# Line tables (-g1) are what a backtrace or a sanitizer report needs; full debug information
# would cost about a third of each compile and most of each link, for a debugger no test run uses.
# The tests' own sources are compiled at -O0 (the libraries under test keep -O2): they are most of
# this build's compile time.
# Every source is compiled on its own, as `pip install .` compiles it, so the module these tests
# import is the one users install; the test programs share one precompiled header of what their
# sources include most (OMBRIX_TEST_PCH), which the libraries never use.
# No test runs a benchmark, so the benchmarks are not built here (OMBRIX_BUILD_BENCH=ON builds them).
phase "C++ build"
configure build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRIX_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DOMBRIX_TEST_COMPILE_OPTIONS=-O0 \
  -DOMBRIX_BUILD_PYTHON=ON -DPython3_EXECUTABLE="$(command -v "${pythons[0]}")" \
  -DOMBRIX_EXTRA_PYTHONS="$extra_pythons"
cmake --build build/test -j "$jobs"
phase "C++ tests"
ctest --test-dir build/test -j "$jobs" --output-on-failure --timeout 600

# One clang build serves the sanitizer tests and the fuzz targets: every object carries ASan,
# UBSan and libFuzzer's coverage instrumentation; the test programs link the sanitizers, the fuzz
# targets the libFuzzer driver as well. This compiles the tree once where a gcc sanitizer build
# and a separate fuzz build compiled it twice. Without clang, gcc builds the sanitizer tests and
# nothing is fuzzed.
# -O1 with assertions on: the sanitizers' checks stay whole (every access and every undefined
# operation is still instrumented), and the tests run several times faster than at -O0. The tests'
# own sources are compiled at -O0, as in the plain build: the code under test keeps -O1.
sanitize=1; [ "${OMBRIX_SKIP_SANITIZE:-0}" != 1 ] || sanitize=0
fuzz=1; { [ "$fuzz_seconds" != 0 ] && command -v clang++ >/dev/null; } || fuzz=0
if [ "$fuzz" = 1 ]; then
  sanitize_dir=build/clang-asan
  CC=clang CXX=clang++ configure "$sanitize_dir" -DCMAKE_BUILD_TYPE=Debug -DOMBRIX_SANITIZE=ON \
    -DOMBRIX_BUILD_FUZZ=ON -DOMBRIX_TEST_COMPILE_OPTIONS=-O0 \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only"
elif [ "$sanitize" = 1 ]; then
  sanitize_dir=build/asan
  configure "$sanitize_dir" -DCMAKE_BUILD_TYPE=Debug -DOMBRIX_SANITIZE=ON -DOMBRIX_TEST_COMPILE_OPTIONS=-O0 \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
fi

if [ "$sanitize" = 1 ]; then
  phase "sanitizer build"
  cmake --build "$sanitize_dir" -j "$jobs"
  phase "C++ tests under ASan + UBSan"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$sanitize_dir" -j "$jobs" --output-on-failure --timeout 1200 -LE no-sanitize
elif [ "$fuzz" = 1 ]; then
  phase "fuzz targets' build"
  cmake --build "$sanitize_dir" -j "$jobs" --target ombrix_fuzzers
fi

# Each interpreter imports its module from a folder laid out as `pip install --target` lays it
# out (module, metadata, console script), so the tests run this tree's module whatever else is
# installed on the machine. The interpreters' suites run side by side (each test works in a folder
# of its own), one at a time with a single job; each prints its output when it ends.
phase "Python module on ${pythons[*]}"
python_pids=(); python_logs=(); python_status=()
for py in "${pythons[@]}"; do
  version="$("$py" -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
  target="build/pymodule-$version"
  "$py" scripts/module_folder.py build/test/components/ombrix-python "$target"
  log="build/pytest-$version.log"
  PYTHONPATH="$root/$target" "$py" -m pytest -q -p no:cacheprovider > "$log" 2>&1 &
  python_pids+=($!); python_logs+=("$version:$log"); python_status+=("")
  if [ "$jobs" -le 1 ]; then
    status=0; wait "$!" || status=$?
    python_status[-1]=$status
  fi
done
python_failed=0
for i in "${!python_pids[@]}"; do
  status="${python_status[$i]}"
  if [ -z "$status" ]; then status=0; wait "${python_pids[$i]}" || status=$?; fi
  echo "-- CPython ${python_logs[$i]%%:*}"
  if [ "$status" = 0 ]; then tail -1 "${python_logs[$i]#*:}"; else cat "${python_logs[$i]#*:}"; python_failed=1; fi
done
[ "$python_failed" = 0 ] || { echo "Python tests failed"; exit 1; }

# Fuzz targets run as many at a time as there are jobs, each for the same bounded time.
if [ "$fuzz" = 1 ]; then
  phase "fuzz targets (${fuzz_seconds}s each)"
  run_fuzzer() {  # fuzzer; a failure leaves "{name}.failed" beside its log
    local fuzzer="$1" name corpus_work seed_dir
    name="$(basename "$fuzzer")"
    corpus_work="$sanitize_dir/corpus/$name"
    mkdir -p "$corpus_work"
    local seeds=()
    if [ -f "$fuzzer.corpus" ]; then
      seed_dir="$(cat "$fuzzer.corpus")"
      [ -d "$seed_dir" ] && seeds=("$seed_dir")
    fi
    if "$fuzzer" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -print_final_stats=0 \
        -artifact_prefix="$sanitize_dir/$name-" \
        "$corpus_work" "${seeds[@]}" > "$sanitize_dir/$name.log" 2>&1; then
      echo "-- $name"
    else
      { tail -50 "$sanitize_dir/$name.log"; echo "fuzz target $name failed"; } > "$sanitize_dir/$name.failed"
    fi
  }
  shopt -s nullglob
  rm -f "$sanitize_dir"/*.failed
  for fuzzer in "$sanitize_dir"/fuzzers/*; do
    [ -x "$fuzzer" ] && [ -f "$fuzzer" ] || continue
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    run_fuzzer "$fuzzer" &
  done
  wait
  failures=("$sanitize_dir"/*.failed)
  if [ "${#failures[@]}" -gt 0 ]; then cat "${failures[@]}"; exit 1; fi
fi
phase ""
echo "== all tests passed"
