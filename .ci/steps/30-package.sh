#!/bin/bash
# Shipping: `cmake --install` with DESTDIR and a prefix puts every file where
# it belongs; `cpack -G DEB` makes a package with the right fields and files;
# a second copy of the source in another folder, checked out and built
# under another umask, makes the same bytes; lintian accepts both; the
# program carries Debian's hardening (hardening-check, installed here when
# missing); dpkg installs it into a scratch root and removes it cleanly; the
# installed program, manual page and completion work.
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

# hardening-check comes with devscripts; its recommendations (dput, a
# keyring, dozens of Perl modules) play no part in the check.
if ! command -v hardening-check >/dev/null; then
  echo "-- installing devscripts for hardening-check"
  as_root=()
  [ "$(id -u)" = 0 ] || as_root=(sudo)
  install=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends devscripts)
  "${install[@]}" >/dev/null || { "${as_root[@]}" apt-get update -q >/dev/null && "${install[@]}" >/dev/null; } ||
    fail "cannot install devscripts (hardening-check)"
fi

# The package's times are SOURCE_DATE_EPOCH where it is set, else the
# changelog's; both builds here take the default, which is what a packager
# gets.
unset SOURCE_DATE_EPOCH
# The package's modes are its own, not the umask's: this tree is packaged
# under umask 022, the copy below is made and packaged under 0002 (the
# default of many distributions' user accounts), and the two must be the
# same bytes.
umask 022
# Builds the program (no tests) from source folder $1 in $2, of build type
# $3 (Release unless given), and makes the package there.
package() {
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE="${3:-Release}" -DCLOCKHOP_TESTS=OFF -DCLOCKHOP_WERROR=ON >/dev/null
  cmake --build "$2" -j2 >/dev/null
  rm -f "$2"/clockhop_*.deb
  (cd "$2" && cpack -G DEB >/dev/null)
}

echo "-- build (Release, no tests) in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCLOCKHOP_TESTS=OFF -DCLOCKHOP_WERROR=ON >/dev/null
cmake --build "$build" -j2 >/dev/null

echo "-- cmake --install with DESTDIR and --prefix"
DESTDIR=$work/destdir cmake --install "$build" --prefix /opt/clockhop >/dev/null
for file in bin/clockhop share/man/man1/clockhop.1 share/bash-completion/completions/clockhop \
  share/doc/clockhop/README.md share/doc/clockhop/LICENSE; do
  [ -f "$work/destdir/opt/clockhop/$file" ] || fail "cmake --install did not put $file in place"
done
# The README installed is the user's, not the developer's of the source tree.
cmp -s doc/user-readme.md "$work/destdir/opt/clockhop/share/doc/clockhop/README.md" ||
  fail "the installed README.md is not doc/user-readme.md"
[ -x "$work/destdir/opt/clockhop/bin/clockhop" ] || fail "the installed program is not executable"
extra=$(cd "$work/destdir" && find . -type f | grep -v '^\./opt/clockhop/' || true)
[ -z "$extra" ] || fail "cmake --install wrote outside the prefix: $extra"

echo "-- cpack -G DEB"
package . "$build"
deb=$build/clockhop_${package_version}_${arch}.deb
[ -f "$deb" ] || fail "no $deb"

# Reproducible: the same source in another folder, built in a folder of
# another name outside it and under umask 0002, gives the same bytes. The
# copy is of the files git tracks, as they are in this tree (in CI's fresh
# clone: a second clone), with the modes a checkout under umask 0002 gives
# them: group-writable files (0664, programs 0775) and folders (0775). So
# does the default build type, whose debug information (stripped from the
# package, but the build id is made from it) would name the folders. Every
# time in the package is the changelog entry's.
echo "-- second packages, from a copy of the source in another folder, under umask 0002"
other=$work/elsewhere/clockhop-copy
mkdir -p "$other"
# tar extracts with the archive's modes when run as root: --mode=g+w gives
# the copy what git writes under umask 0002, and --no-same-permissions lets
# the umask act for every user.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    tar --null --ignore-failed-read -T - --mode=g+w -cf - 2>/dev/null |
    (umask 0002; tar --no-same-permissions -xf - -C "$other")
else
  tar --exclude='./build*' --mode=g+w -cf - . | (umask 0002; tar --no-same-permissions -xf - -C "$other")
fi
modes=$(cd "$other" && stat -c '%a %n' LICENSE packaging scripts/setup)
[ "$modes" = $'664 LICENSE\n775 packaging\n775 scripts/setup' ] ||
  fail "the copy's modes are not those of a checkout under umask 0002: $modes"
# Two packages that must be the same bytes; where they differ, the modes,
# owners, sizes and times of their members and files show where.
listing() { ar tv "$1" && dpkg-deb --ctrl-tarfile "$1" | tar -tvf - && dpkg-deb -c "$1"; }
same_package() {
  cmp "$1" "$2" && return
  diff <(listing "$1") <(listing "$2") >&2 || true
  fail "$3"
}
deb_0002=$work/elsewhere/out/$(basename "$deb")
(umask 0002; package "$other" "$work/elsewhere/out")
same_package "$deb" "$deb_0002" \
  "two Release builds of the same source in two folders, under umask 022 and 0002, made different packages"
package . "$work/debug-info-here" RelWithDebInfo
(umask 0002; package "$other" "$other/build-debug-info" RelWithDebInfo)
same_package "$work/debug-info-here/$(basename "$deb")" "$other/build-debug-info/$(basename "$deb")" \
  "two RelWithDebInfo builds of the same source in two folders, under umask 022 and 0002, made different packages"
changelog_date=$(sed -n '0,/^ -- /s/^ -- [^<]*<[^>]*>  //p' packaging/changelog.Debian)
epoch=$(date -u -d "$changelog_date" +%s) || fail "cannot read the changelog's date '$changelog_date'"
other_times=$(TZ=UTC0 ar tv "$deb" | grep -vF " $(TZ=UTC0 date -d "@$epoch" '+%b %e %H:%M %Y') " || true)
for part in --ctrl-tarfile --fsys-tarfile; do
  other_times+=$(dpkg-deb "$part" "$deb" | TZ=UTC0 tar -tvf - |
    grep -vF " $(TZ=UTC0 date -d "@$epoch" '+%Y-%m-%d %H:%M') " || true)
done
[ -z "$other_times" ] || fail "times in the package other than the changelog's ($changelog_date): $other_times"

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
# Debian's own tool, which also looks for stack clash probes and for
# control-flow protection. A program with no stack frame large enough to
# need a probe has none to show ("unknown", which passes), so the flag is
# looked for where the program was compiled too.
grep -q -- '-fstack-clash-protection' "$build/compile_commands.json" ||
  fail "the program is not compiled with -fstack-clash-protection"
# Control-flow protection (x86): -fcf-protection marks each object compiled
# with it (IBT, SHSTK), and the linker marks the program only when every
# object linked in has the mark, the C library's start files included.
# Debian 12's glibc builds Scrt1.o, crti.o and crtn.o without it, so no
# program linked there has the mark (/usr/bin/ls has none either). Where the
# start files lack it, each object of the program's own is checked instead,
# and hardening-check leaves out the program's mark; where they have it, the
# program must have it too.
unmarked_start=()
cfi=()
if [[ $arch == amd64 || $arch == i386 ]]; then
  grep -q -- '-fcf-protection' "$build/compile_commands.json" ||
    fail "the program is not compiled with -fcf-protection"
  objects=$(find "$build/CMakeFiles/clockhop.dir" "$build/CMakeFiles/clockhop_core.dir" -name '*.o')
  [ -n "$objects" ] || fail "no object files of the program in $build"
  for object in $objects; do
    readelf -nW "$object" | grep -q 'x86 feature: IBT, SHSTK' || fail "$object has no control-flow protection mark"
  done
  for start in Scrt1.o crti.o crtn.o; do
    file=$(c++ -print-file-name="$start")
    readelf -nW "$file" | grep -q 'x86 feature: .*IBT' || unmarked_start+=("$file")
  done
  if [ ${#unmarked_start[@]} -gt 0 ]; then
    echo "package: the C library's start files have no control-flow mark (${unmarked_start[*]});" \
      "the program's $(wc -w <<< "$objects") own objects have it"
    cfi=(--nocfprotection)
  fi
fi
hardening-check "${cfi[@]}" "$work/clockhop" || fail "hardening-check finds protections missing"

echo "-- lintian"
lintian --version
# Both packages of the comparison: the one made under umask 0002 too.
for package_file in "$deb" "$deb_0002"; do
  echo "lintian $package_file"
  lintian -i --pedantic -E -I --fail-on error,warning "$package_file" ||
    fail "lintian reports errors or warnings on $package_file"
done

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
grep -q '^usage: .*clockhop \[-[0-9A-Za-z]*\] \[' "$work/err" || fail "no usage line for a bad option"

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
