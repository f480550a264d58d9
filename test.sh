#!/usr/bin/env bash
# Installs what the tests need, builds the normal and the sanitizer configurations with
# warnings as errors, runs every test, builds and checks the Debian package, and tries the
# program on Debian 11's and Debian 13's X stacks in roots of their own (tests/stacks/run.sh).
# Needs no display: the tests start private X servers of their own.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
ensure_packages "${WISPEL_TEST_PACKAGES[@]}"

jobs=$(nproc)
# Every configure below sets WISPEL_REQUIRE_ALL: a plain one leaves out the tests whose
# packages are missing, and here that must fail rather than pass with fewer tests.

echo "== format"
git ls-files -- '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

echo "== layers"
scripts/check-layers.sh

echo "== thread sanitizer (tests labelled threads)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DWISPEL_SANITIZE=thread -DWISPEL_WERROR=ON \
      -DWISPEL_REQUIRE_ALL=ON -DWISPEL_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs"
ctest --test-dir build-tsan -j "$jobs" -L threads --output-on-failure

echo "== address and undefined-behaviour sanitizers"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DWISPEL_SANITIZE=address,undefined \
      -DWISPEL_WERROR=ON -DWISPEL_REQUIRE_ALL=ON -DWISPEL_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan -j "$jobs" --output-on-failure

echo "== fuzzing (clang: address and undefined-behaviour sanitizers, float casts included)"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DWISPEL_SANITIZE=address,undefined,float-cast-overflow -DWISPEL_FUZZ=ON -DWISPEL_WERROR=ON \
      -DWISPEL_REQUIRE_ALL=ON -DWISPEL_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target options_fuzz raster_fuzz raster_tests options_tests
# The unit tests of the fuzzed modules once more: clang checks every float-to-integer
# conversion, which GCC's undefined-behaviour sanitizer leaves out.
build-fuzz/tests/raster/raster_tests --gtest_brief=1
build-fuzz/tests/main/options_tests --gtest_brief=1
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
# fuzz TARGET RUNS FLAGS...: runs one target from its seed inputs with a fixed seed and run
# count; new inputs go to build-fuzz/fuzz-runs/, and so does the input of a failure.
fuzz() {
    local name=$1 runs=$2 out=build-fuzz/fuzz-runs/$1
    shift 2
    rm -rf "$out" && mkdir -p "$out/corpus"
    if ! "build-fuzz/tests/fuzz/$name" -seed=1 -runs="$runs" -timeout=10 -max_total_time=120 \
            -artifact_prefix="$out/" "$@" "$out/corpus" "tests/fuzz/corpus/$name" \
            >"$out/log" 2>&1; then
        tail -n 40 "$out/log"
        echo "$name failed: its log and input are in $out/"
        return 1
    fi
    echo "$name: $(grep '^Done' "$out/log")"
}
fuzz options_fuzz 500000 -max_len=512 -dict=tests/fuzz/options.dict &
options=$!
fuzz raster_fuzz 30000 -max_len=256 &
raster=$!
fuzzed=0
wait "$options" || fuzzed=1
wait "$raster" || fuzzed=1
[ "$fuzzed" -eq 0 ]

echo "== Debian package"
tests/package/deb_test.sh

echo "== build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWISPEL_WERROR=ON -DWISPEL_REQUIRE_ALL=ON >/dev/null
cmake --build build -j "$jobs"

# The stacks of the Debian releases before and after this one, each in a root of its own
# (tests/stacks/run.sh). A stage the mirror can no longer serve prints one line saying it was
# skipped and blocks nothing else; a failed one fails the run once the full suite has run.
failed_stages=()
for stage in bullseye trixie; do
    status=0
    tests/stacks/run.sh "$stage" || status=$?
    [ "$status" -eq 0 ] || [ "$status" -eq 2 ] || failed_stages+=("$stage")
done

# The full suite runs last, so that its summary closes the output.
echo "== test"
ctest --test-dir build -j "$jobs" --output-on-failure
if [ ${#failed_stages[@]} -gt 0 ]; then
    echo "failed stages: ${failed_stages[*]}"
    exit 1
fi
