#!/usr/bin/env bash
# Installs what the tests need, builds the normal and the sanitizer configurations with
# warnings as errors, runs every test and builds and checks the Debian package. Needs no
# display: the tests start private X servers of their own.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
ensure_packages "${WISPEL_TEST_PACKAGES[@]}"

jobs=$(nproc)

echo "== format"
git ls-files -- '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

echo "== thread sanitizer (tests labelled threads)"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DWISPEL_SANITIZE=thread -DWISPEL_WERROR=ON \
      -DWISPEL_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs"
ctest --test-dir build-tsan -j "$jobs" -L threads --output-on-failure

echo "== address and undefined-behaviour sanitizers"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DWISPEL_SANITIZE=address,undefined \
      -DWISPEL_WERROR=ON -DWISPEL_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan -j "$jobs" --output-on-failure

echo "== Debian package"
tests/package/deb_test.sh

# The full suite runs last, so that its summary closes the output.
echo "== build and test"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWISPEL_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure
