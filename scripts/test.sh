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
# import is the one users install; each test program precompiles the headers its sources share
# (OMBRIX_TEST_PCH).
# No test runs a benchmark, so the benchmarks are not built here (OMBRIX_BUILD_BENCH=ON builds them).
echo "== C++ tests"
configure build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRIX_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DOMBRIX_TEST_COMPILE_OPTIONS=-O0 \
  -DOMBRIX_BUILD_PYTHON=ON -DPython3_EXECUTABLE="$(command -v "${pythons[0]}")" \
  -DOMBRIX_EXTRA_PYTHONS="$extra_pythons"
cmake --build build/test -j "$jobs"
ctest --test-dir build/test -j "$jobs" --output-on-failure --timeout 600

# One clang build serves the sanitizer tests and the fuzz targets: every object carries ASan,
# UBSan and libFuzzer's coverage instrumentation; the test programs link the sanitizers, the fuzz
# targets the libFuzzer driver as well. This compiles the tree once where a gcc sanitizer build
# and a separate fuzz build compiled it twice. Without clang, gcc builds the sanitizer tests and
# nothing is fuzzed.
# -O1 with assertions on: the sanitizers' checks stay whole (every access and every undefined
# operation is still instrumented), and the tests run several times faster than at -O0.
sanitize=1; [ "${OMBRIX_SKIP_SANITIZE:-0}" != 1 ] || sanitize=0
fuzz=1; { [ "$fuzz_seconds" != 0 ] && command -v clang++ >/dev/null; } || fuzz=0
if [ "$fuzz" = 1 ]; then
  sanitize_dir=build/clang-asan
  CC=clang CXX=clang++ configure "$sanitize_dir" -DCMAKE_BUILD_TYPE=Debug -DOMBRIX_SANITIZE=ON \
    -DOMBRIX_BUILD_FUZZ=ON \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only"
elif [ "$sanitize" = 1 ]; then
  sanitize_dir=build/asan
  configure "$sanitize_dir" -DCMAKE_BUILD_TYPE=Debug -DOMBRIX_SANITIZE=ON \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
fi

if [ "$sanitize" = 1 ]; then
  echo "== C++ tests under ASan + UBSan"
  cmake --build "$sanitize_dir" -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$sanitize_dir" -j "$jobs" --output-on-failure --timeout 1200 -LE no-sanitize
elif [ "$fuzz" = 1 ]; then
  cmake --build "$sanitize_dir" -j "$jobs" --target ombrix_fuzzers
fi

# Each interpreter imports its module from a folder laid out as `pip install --target` lays it
# out (module, metadata, console script), so the tests run this tree's module whatever else is
# installed on the machine.
for py in "${pythons[@]}"; do
  version="$("$py" -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
  echo "== Python module on CPython $version"
  target="build/pymodule-$version"
  "$py" scripts/module_folder.py build/test/components/ombrix-python "$target"
  PYTHONPATH="$root/$target" "$py" -m pytest -q -p no:cacheprovider
done

if [ "$fuzz" = 1 ]; then
  echo "== fuzz targets (${fuzz_seconds}s each)"
  shopt -s nullglob
  for fuzzer in "$sanitize_dir"/fuzzers/*; do
    [ -x "$fuzzer" ] && [ -f "$fuzzer" ] || continue
    name="$(basename "$fuzzer")"
    corpus_work="$sanitize_dir/corpus/$name"
    mkdir -p "$corpus_work"
    seeds=()
    if [ -f "$fuzzer.corpus" ]; then
      seed_dir="$(cat "$fuzzer.corpus")"
      [ -d "$seed_dir" ] && seeds=("$seed_dir")
    fi
    echo "-- $name"
    "$fuzzer" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="$sanitize_dir/$name-" \
      "$corpus_work" "${seeds[@]}" > "$sanitize_dir/$name.log" 2>&1 \
      || { tail -50 "$sanitize_dir/$name.log"; echo "fuzz target $name failed"; exit 1; }
  done
fi
echo "== all tests passed"
