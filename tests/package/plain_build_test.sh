#!/usr/bin/env bash
# plain_build_test.sh SOURCE_DIR: configures and builds the tree as a packager would, plainly,
# on a machine without the packages of the tests and benchmarks: GoogleTest and Google
# Benchmark are kept from find_package, and XTest, DAMAGE, zlib and X-Resource from pkg-config. The
# program must build and run, and each part left out must say so in one line that names its
# missing packages. With WISPEL_REQUIRE_ALL, as the test command configures, the same
# configure must fail and name them all.
set -euo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# pkg-config as it answers where libxtst-dev, libxdamage-dev, zlib1g-dev and libxres-dev are not
# installed.
real=$(command -v pkg-config)
cat >"$tmp/pkg-config" <<EOF
#!/bin/sh
for arg in "\$@"; do
    case "\$arg" in xtst | xdamage | zlib | xres) exit 1 ;; esac
done
exec "$real" "\$@"
EOF
chmod +x "$tmp/pkg-config"
hide=(-DPKG_CONFIG_EXECUTABLE="$tmp/pkg-config" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
      -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)

cmake -S "$src" -B "$tmp/plain" "${hide[@]}" >"$tmp/plain.log" 2>&1 ||
    { cat "$tmp/plain.log"; fail "the plain configure failed"; }
expected="-- wispel: leaving out the tests (missing packages: libgtest-dev libxtst-dev libxdamage-dev libxres-dev)
-- wispel: leaving out the footprint and demo driver (missing packages: libxtst-dev libxdamage-dev zlib1g-dev)
-- wispel: leaving out the soak driver (missing packages: libxtst-dev libxdamage-dev libxres-dev)
-- wispel: leaving out the benchmarks (missing packages: libbenchmark-dev libxtst-dev libxdamage-dev)"
actual=$(grep 'wispel: leaving out' "$tmp/plain.log" || true)
[ "$actual" = "$expected" ] || fail "the lines of the parts left out differ:
$(diff <(echo "$expected") <(echo "$actual") || true)"

cmake --build "$tmp/plain" -j 2 >"$tmp/build.log" 2>&1 ||
    { tail -40 "$tmp/build.log"; fail "the plain build failed"; }
version=$(env -u DISPLAY "$tmp/plain/wispel" --version)
[[ "$version" == "wispel "* ]] || fail "the plainly built program printed '$version'"

if cmake -S "$src" -B "$tmp/strict" "${hide[@]}" -DWISPEL_REQUIRE_ALL=ON >"$tmp/strict.log" 2>&1
then
    fail "with WISPEL_REQUIRE_ALL the configure succeeded with packages missing"
fi
# CMake wraps an error's text over lines.
errors=$(tr -s ' \n' ' ' <"$tmp/strict.log")
for package in libgtest-dev libxtst-dev libxdamage-dev zlib1g-dev libxres-dev libbenchmark-dev; do
    grep -q "missing packages for [^:]*: [a-z0-9 -]*$package" <<<"$errors" ||
        { cat "$tmp/strict.log"; fail "with WISPEL_REQUIRE_ALL, $package was not named"; }
done
echo "plain build: ok"
