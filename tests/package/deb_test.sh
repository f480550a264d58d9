#!/usr/bin/env bash
# Builds the Debian package from a copy of the tree (dpkg-buildpackage writes beside the source
# and cleans it) and checks it: its files, that its Depends come from shlibs, that its program
# prints the version debian/changelog names, that its copyright file carries the licence, and
# that lintian finds no error.
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() { echo "FAIL: $*" >&2; exit 1; }

version=$(dpkg-parsechangelog -S Version)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
src=$tmp/wispel-$version
mkdir "$src"
# The tracked files and new ones not ignored, as they are in the work tree.
git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf - | tar -xf - -C "$src"

(cd "$src" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc -b) \
    >"$tmp/build.log" 2>&1 || { tail -40 "$tmp/build.log"; fail "dpkg-buildpackage failed"; }
deb=$(ls "$tmp"/wispel_"$version"_*.deb)

expected="./usr/bin/wispel
./usr/share/doc/wispel/README.md.gz
./usr/share/doc/wispel/changelog.gz
./usr/share/doc/wispel/copyright
./usr/share/doc/wispel/examples/wispel.desktop
./usr/share/doc/wispel/examples/wispel.service
./usr/share/man/man1/wispel.1.gz"
actual=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
[ "$actual" = "$expected" ] || fail "package files differ:
$(diff <(echo "$expected") <(echo "$actual") || true)"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ "$depends" == *libx11-6* && "$depends" == *libc6* && "$depends" != *'${'* ]] ||
    fail "Depends was not filled from shlibs"

dpkg-deb -x "$deb" "$tmp/root"
printed=$(env -u DISPLAY "$tmp/root/usr/bin/wispel" --version)
[ "$printed" = "wispel $version" ] ||
    fail "the program says '$printed', debian/changelog says $version: keep them in step"
grep -qx 'ExecStart=/usr/bin/wispel' "$tmp/root/usr/share/doc/wispel/examples/wispel.service" ||
    fail "the packaged unit does not start /usr/bin/wispel"

# The copyright file carries LICENSE's holder and text word for word (its standalone License
# paragraph, unindented, "." for an empty line), so a change to one cannot miss the other.
copyright=$tmp/root/usr/share/doc/wispel/copyright
holder=$(sed -n 's/^Copyright (c) //p' LICENSE)
grep -qx "Copyright: $holder" "$copyright" || fail "the copyright file does not name '$holder'"
packaged=$(awk 'text { sub(/^ /, ""); sub(/^\.$/, ""); print }
                prev == "" && /^License: / { text = 1 } { prev = $0 }' "$copyright")
[ "$packaged" = "$(tail -n +5 LICENSE)" ] || fail "the copyright file's licence differs from LICENSE:
$(diff <(tail -n +5 LICENSE) <(echo "$packaged") || true)"

changes=$(ls "$tmp"/wispel_"$version"_*.changes)
# Errors fail the check; warnings are shown.
lintian --fail-on error "$changes" || fail "lintian found errors"
echo "Debian package: ok ($(basename "$deb"))"
