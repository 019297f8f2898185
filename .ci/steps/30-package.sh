#!/bin/bash
# Shipping: `cmake --install` with DESTDIR and a prefix puts every file where
# it belongs; `cpack -G DEB` makes a package with the right fields and files;
# lintian accepts it; the program carries Debian's hardening; dpkg installs it
# into a scratch root and removes it cleanly; the installed program, manual
# page and completion work.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
top=$PWD
build=$top/build-package
work=$(mktemp -d /tmp/clockhop-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "package: $*" >&2; exit 1; }

version=$(sed -n 's/^project(clockhop VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in CMakeLists.txt"
# The package's version is the Debian changelog's latest entry, which must be
# for this version of the program.
package_version=$(sed -n '1s/^clockhop (\([^)]*\)) .*/\1/p' packaging/changelog.Debian)
[[ $package_version == "$version"-[0-9]* ]] ||
  fail "packaging/changelog.Debian's latest entry is '$package_version', not $version-REVISION: add an entry"
arch=$(dpkg --print-architecture)

echo "-- build (Release, no tests) in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCLOCKHOP_TESTS=OFF -DCLOCKHOP_WERROR=ON >/dev/null
cmake --build "$build" -j2 >/dev/null

echo "-- cmake --install with DESTDIR and --prefix"
DESTDIR=$work/destdir cmake --install "$build" --prefix /opt/clockhop >/dev/null
for file in bin/clockhop share/man/man1/clockhop.1 share/bash-completion/completions/clockhop \
  share/doc/clockhop/README.md share/doc/clockhop/LICENSE; do
  [ -f "$work/destdir/opt/clockhop/$file" ] || fail "cmake --install did not put $file in place"
done
[ -x "$work/destdir/opt/clockhop/bin/clockhop" ] || fail "the installed program is not executable"
extra=$(cd "$work/destdir" && find . -type f | grep -v '^\./opt/clockhop/' || true)
[ -z "$extra" ] || fail "cmake --install wrote outside the prefix: $extra"

echo "-- cpack -G DEB"
rm -f "$build"/clockhop_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$build/clockhop_${package_version}_${arch}.deb
[ -f "$deb" ] || fail "no $deb"

dpkg-deb -I "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = clockhop ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$package_version" ] || fail "Version is '$(field Version)', not $package_version"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer '$(field Maintainer)' has no address"
[ "$(field Section)" = net ] || fail "Section is '$(field Section)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[[ $(field Depends) == *libc6* ]] || fail "Depends '$(field Depends)' does not come from the binary"
[[ $(field Description) == *$'\n'* ]] || fail "no long description"

dpkg-deb -c "$deb" | tee "$work/contents"
for file in ./usr/bin/clockhop ./usr/share/man/man1/clockhop.1.gz \
  ./usr/share/bash-completion/completions/clockhop ./usr/share/doc/clockhop/README.md \
  ./usr/share/doc/clockhop/copyright ./usr/share/doc/clockhop/changelog.Debian.gz \
  ./usr/share/lintian/overrides/clockhop; do
  grep -q " $file\$" "$work/contents" || fail "the package lacks $file"
done
# The licence is in copyright only, in Debian's machine-readable format.
! grep -q ' \./usr/share/doc/clockhop/LICENSE$' "$work/contents" || fail "the package ships LICENSE beside copyright"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/clockhop/copyright > "$work/copyright"
head -n 1 "$work/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  fail "copyright is not in the machine-readable format"
grep -q '^License: Expat$' "$work/copyright" || fail "copyright names no licence"
grep -q '^ THE SOFTWARE IS PROVIDED "AS IS"' "$work/copyright" || fail "copyright lacks the licence text"
grep -q '^-rwxr-xr-x root/root .* \./usr/bin/clockhop$' "$work/contents" ||
  fail "usr/bin/clockhop is not an executable owned by root"

# Debian's own checks: the hardening flags, the changelog, the copyright
# file, the stripped binary and the rest. Errors and warnings fail; the
# overrides the package ships (packaging/lintian-overrides) give each reason.
echo "-- hardening of usr/bin/clockhop"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/clockhop > "$work/clockhop"
readelf -hW "$work/clockhop" | grep -q 'Type: *DYN' || fail "the program is not position-independent"
readelf -lW "$work/clockhop" | grep -q GNU_RELRO || fail "the program has no relro segment"
readelf -dW "$work/clockhop" | grep -q 'FLAGS.*\bNOW\b' || fail "the program is not linked with -z now"
nm -D "$work/clockhop" | grep -q '__stack_chk_fail' || fail "the program has no stack protector"
nm -D "$work/clockhop" | grep -q '__printf_chk' || fail "the program does not use the fortified functions"
! readelf -SW "$work/clockhop" | grep -q ' \.comment ' || fail "the program keeps its .comment section"

echo "-- lintian"
lintian --version
lintian -i --pedantic -E -I --fail-on error,warning "$deb" || fail "lintian reports errors or warnings on $(basename "$deb")"

echo "-- dpkg install into a scratch root"
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: > "$root/var/lib/dpkg/status"
# The scratch root has no libc6 package; that the machine satisfies every
# dependency is checked with a dry run against its own database. A machine
# whose dpkg is told to leave out manual pages or docs (path-exclude) still
# gets them here, as the checks below need them.
dpkg --no-act -i "$deb" >/dev/null
dpkg --root="$root" --force-depends --path-include="/usr/*" -i "$deb" >/dev/null 2>&1 || fail "dpkg -i into $root failed"
[ "$(dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Status}' clockhop)" = "install ok installed" ] ||
  fail "dpkg does not list clockhop as installed in the scratch root"
installed=$root/usr/bin/clockhop

# 0.0.0.0 is the one server that is never queried: no packet is sent. It runs
# in a private network namespace all the same, where one can be made.
echo "-- the installed program"
set +e
"$top/tests/rig/netns-run" "$installed" 0.0.0.0 > "$work/out" 2> "$work/err"
status=$?
if [ "$status" = 77 ]; then
  echo "package: no private network namespace here; running the 0.0.0.0 case without one"
  "$installed" 0.0.0.0 > "$work/out" 2> "$work/err"
  status=$?
fi
set -e
[ "$status" = 0 ] || fail "clockhop 0.0.0.0 ended with status $status: $(cat "$work/err")"
printf '0.0.0.0:\t*Not Synchronized*\n' | cmp -s - "$work/out" ||
  fail "clockhop 0.0.0.0 printed '$(cat "$work/out")'"
[ ! -s "$work/err" ] || fail "clockhop 0.0.0.0 wrote to standard error: $(cat "$work/err")"

# A bad option is a parse error: usage on standard error, status 2, nothing sent.
set +e
"$installed" -% > "$work/out" 2> "$work/err"
status=$?
set -e
[ "$status" = 2 ] || fail "a bad option ended with status $status, not 2"
grep -q '^usage: .*clockhop \[-dnv\]' "$work/err" || fail "no usage line for a bad option"

page=$root/usr/share/man/man1/clockhop.1.gz
out=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$work/page") || fail "man failed on $page: $out"
[ -z "$out" ] || fail "man warns on the installed page: $out"
grep -q '^EXIT STATUS' "$work/page" || fail "the installed page does not render"

"$top/completion/check-completion" "$root/usr/share/bash-completion/completions/clockhop"
# bash-completion finds the file by the command's name on the first <Tab>.
loaded=$(XDG_DATA_DIRS=$root/usr/share bash --norc --noprofile -c \
  '. /usr/share/bash-completion/bash_completion; __load_completion clockhop && complete -p clockhop' 2>&1) ||
  fail "bash-completion does not load the installed completion: $loaded"
[ "$loaded" = "complete -F _clockhop clockhop" ] || fail "bash-completion loaded '$loaded'"

echo "-- dpkg remove"
dpkg --root="$root" -r clockhop >/dev/null 2>&1 || fail "dpkg -r failed"
left=$(cd "$root" && find usr -type f 2>/dev/null || true)
[ -z "$left" ] || fail "removing the package left $left"

echo "package: $(basename "$deb") built, inspected, installed, run and removed"
