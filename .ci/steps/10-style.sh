#!/bin/bash
# The code's form and its lint: every C and C++ file of the repository is
# as clang-format (the repository's .clang-format) writes it, shown as a diff
# where it is not; clang-tidy with the repository's .clang-tidy finds nothing
# in src/ (the program's sources and headers). Either finding fails the step.
#   CLOCKHOP_TIDY_BUILD_DIR  where the compile commands are made (build-tidy)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
top=$PWD
build=${CLOCKHOP_TIDY_BUILD_DIR:-build-tidy}
fail() { echo "style: $*" >&2; exit 1; }
# The configurations were written for the version-14 tools, whose output
# another version may not reproduce.
pick() {
  command -v "$1-14" || command -v "$1" || fail "$1 is not installed (.ci/packages/style.txt)"
}
format=$(pick clang-format)
tidy=$(pick clang-tidy)
"$format" --version | grep -q 'version 14\.' || fail "$format is not clang-format 14: $("$format" --version)"
"$tidy" --version | grep -q 'version 14\.' || fail "$tidy is not clang-tidy 14: $("$tidy" --version)"

mapfile -t sources < <(git ls-files '*.c' '*.cc' '*.h')
[ ${#sources[@]} -gt 0 ] || fail "no sources found"
unformatted=0
for file in "${sources[@]}"; do
  if ! "$format" --style=file "$file" | diff -u --label "$file" --label "$file (clang-format)" "$file" -; then
    unformatted=$((unformatted + 1))
  fi
done
[ "$unformatted" = 0 ] || fail "$unformatted file(s) differ from clang-format's form (the diff above; clang-format -i fixes them)"
echo "style: ${#sources[@]} files as clang-format writes them"

# The compile commands of the program's own sources, as the build makes them.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCLOCKHOP_TESTS=OFF >/dev/null
mapfile -t program < <(git ls-files 'src/*.cc')
# One clang-tidy per file: clang 14's static analyser, given several files in
# one process, misses va_start in every file after the first and reports
# false findings.
log=$build/clang-tidy.log
printf '%s\n' "${program[@]}" |
  xargs -P "${CLOCKHOP_TIDY_JOBS:-2}" -n 1 "$tidy" -p "$build" --quiet --header-filter="^$top/src/" \
  > "$log" 2>&1 && status=0 || status=$?
if [ "$status" != 0 ] || grep -qE '(warning|error):' "$log"; then
  grep -v ' warnings\? generated\.$' "$log" || true
  [ "$status" = 0 ] || fail "clang-tidy failed (status $status), see above"
  fail "clang-tidy findings in src/ ($(grep -cE '(warning|error):' "$log"), listed above)"
fi
echo "style: clang-tidy finds nothing in ${#program[@]} files of src/ and their headers"
