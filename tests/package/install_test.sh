#!/usr/bin/env bash
# install_test.sh BUILD_DIR VERSION: installs the build with DESTDIR and a prefix of its own,
# and checks what lands where: the program (which must run and print VERSION, the one set in
# CMake), the manual page, and the examples, which must name the program under that prefix and
# pass their format's validator.
set -euo pipefail
build=$1
want_version="wispel $2"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=/opt/wispel-test
root=$tmp/root

fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$root cmake --install "$build" --prefix "$prefix" >/dev/null

expected="$prefix/bin/wispel
$prefix/share/doc/wispel/examples/wispel.desktop
$prefix/share/doc/wispel/examples/wispel.service
$prefix/share/man/man1/wispel.1"
actual=$(cd "$root" && find . -type f | sed 's|^\.||' | sort)
[ "$actual" = "$expected" ] || fail "installed files differ:
$(diff <(echo "$expected") <(echo "$actual") || true)"

version=$(env -u DISPLAY "$root$prefix/bin/wispel" --version)
[ "$version" = "$want_version" ] || fail "--version printed '$version', not '$want_version'"

examples=$root$prefix/share/doc/wispel/examples
grep -qx "Exec=$prefix/bin/wispel" "$examples/wispel.desktop" ||
    fail "the autostart file does not start $prefix/bin/wispel"
grep -qx "ExecStart=$prefix/bin/wispel" "$examples/wispel.service" ||
    fail "the unit does not start $prefix/bin/wispel"

out=$(desktop-file-validate "$examples/wispel.desktop" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"

# systemd checks that the program exists, so the unit is verified pointing into DESTDIR; it
# needs a runtime directory, which a CI shell may not have.
mkdir -m 700 "$tmp/run"
sed "s|^ExecStart=$prefix|ExecStart=$root$prefix|" "$examples/wispel.service" >"$tmp/wispel.service"
out=$(XDG_RUNTIME_DIR=$tmp/run systemd-analyze verify --user --man=no "$tmp/wispel.service" 2>&1) ||
    fail "systemd-analyze verify: $out"
[ -z "$out" ] || fail "systemd-analyze verify: $out"
echo "install layout: ok"
