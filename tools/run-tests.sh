#!/usr/bin/env bash
# Runs the whole test suite: the Release build's tests (the editor's window
# tests under a virtual X server), a build of the plug-in with clang, then the
# model code and the engine's stress tests again under AddressSanitizer and
# ThreadSanitizer, then a minute of fuzzing the saved-state restore.
# Expects tools/setup.sh to have run.
set -euo pipefail

cd "$(dirname "$0")/.."
jobs=$(nproc)

# Sanitizer builds: light optimisation and line tables only, which keeps the
# framework's large translation units quick to compile.
sanitizerBuild=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -g1" "-DCMAKE_C_FLAGS_RELEASE=-O1 -g1")

# The engine suite, the longest, is entered in ctest as four shards
# (engine_0 to engine_3), run at once; every other suite runs alone after them.
xvfbRun=(xvfb-run --auto-servernum --server-args="-screen 0 2200x1800x24")

echo "== Release build: all tests"
cmake --build build --parallel "$jobs"
"${xvfbRun[@]}" ctest --test-dir build --output-on-failure --timeout 600 -j 4 -R '^engine_'
"${xvfbRun[@]}" ctest --test-dir build --output-on-failure --timeout 600 -E '^engine_'

echo "== clang: the VST3 plug-in"
# The plug-in alone, light optimisation: its code, the framework's and the
# patched VST3 client must build with clang as with GCC (under the sanitizers
# the framework's -Wl,--no-undefined stops a clang bundle linking, so this
# build has none). A build type of its own keeps the light flags: in Release,
# the framework's recommended flags add -O3 after them.
cmake -S . -B build-clang -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1" \
    -DVELTRAMOND_COPY_PLUGIN=OFF -DVELTRAMOND_BUILD_TESTS=OFF -DVELTRAMOND_BUILD_BENCHMARKS=OFF
cmake --build build-clang --parallel "$jobs" --target Veltramond_VST3

echo "== AddressSanitizer: model code, gate, engine, editor and embedded assets"
cmake -S . -B build-asan -DVELTRAMOND_SANITIZER=address "${sanitizerBuild[@]}" \
    -DVELTRAMOND_COPY_PLUGIN=OFF -DVELTRAMOND_BUILD_BENCHMARKS=OFF
cmake --build build-asan --parallel "$jobs" \
    --target nam_core_tests a2_fast_tests dsp_tools_tests engine_tests editor_tests assets_tests
# Undefined behaviour (float-to-int overflow included) stops the suite, so it
# fails the run instead of only being printed.
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
# The model code and the gate are checked for leaks too; the framework's
# suites are not, since the system's font and X libraries keep caches.
ASAN_OPTIONS=detect_leaks=1 \
    ctest --test-dir build-asan --output-on-failure --timeout 900 -R '^(nam_core|a2_fast|dsp_tools)$'
# The block-size test renders the same music over forty times, and the pause
# test of every profile builds a thousand models, both far too slowly under the
# sanitizer; the Release run has them, and the other rest and pause tests run
# the same code here.
export ASAN_OPTIONS=detect_leaks=0
GTEST_FILTER='-Silence.TheOutputDoesNotDependOnTheBlockSize:QuietPause.EveryProfileSwitchesInAndOutOfAPauseSilently' \
    "${xvfbRun[@]}" ctest --test-dir build-asan --output-on-failure --timeout 900 -j 4 -R '^engine_'
"${xvfbRun[@]}" ctest --test-dir build-asan --output-on-failure --timeout 900 -R '^(editor|assets)$'
unset ASAN_OPTIONS

echo "== ThreadSanitizer: engine stress"
cmake -S . -B build-tsan -DVELTRAMOND_SANITIZER=thread "${sanitizerBuild[@]}" \
    -DVELTRAMOND_COPY_PLUGIN=OFF -DVELTRAMOND_BUILD_BENCHMARKS=OFF
cmake --build build-tsan --parallel "$jobs" --target engine_tests
# The stress tests, and the offline renders, whose blocks wait for the loader.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ./build-tsan/tests/engine_tests --gtest_filter='*Stress*:OfflineRender.*'

echo "== Fuzzing: restoring saved states"
# clang with libFuzzer, AddressSanitizer and UBSan, only the fuzz target. A
# build type of its own keeps the light flags: in Release, the framework's
# recommended flags add -O3 after them.
cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVELTRAMOND_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" \
    -DVELTRAMOND_COPY_PLUGIN=OFF -DVELTRAMOND_BUILD_TESTS=OFF -DVELTRAMOND_BUILD_BENCHMARKS=OFF
cmake --build build-fuzz --parallel "$jobs" --target veltramond_state_fuzzer
# The seed corpus, then a minute of new inputs (kept in build-fuzz/corpus).
# A crash, a sanitizer report, a broken invariant or an input that takes a
# second fails the run; the input is left in build-fuzz/.
fuzzer=(./build-fuzz/tests/fuzz/veltramond_state_fuzzer -timeout=1 -dict=tests/fuzz/state.dict -artifact_prefix=build-fuzz/)
# The hostile component states of the host tests are seeds too.
"${fuzzer[@]}" -runs=0 tests/fuzz/corpus tests/fixtures/saved-states
mkdir -p build-fuzz/corpus
"${fuzzer[@]}" -max_total_time=60 build-fuzz/corpus tests/fuzz/corpus tests/fixtures/saved-states

echo "== All tests passed"
