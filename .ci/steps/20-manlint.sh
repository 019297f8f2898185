#!/bin/bash
# The manual page renders without a warning from groff or mandoc and agrees
# with the program: the same usage line, and an entry for every option
# letter, which the bash completion offers too. (That it names the project's
# version is checked by CMake, at every configure of every build.)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
page=doc/clockhop.1
completion=completion/clockhop
fail() { echo "manlint: $*" >&2; exit 1; }

out=$(groff -man -ww -z "$page" 2>&1) || fail "groff failed: $out"
[ -z "$out" ] || fail "groff warns: $out"
out=$(mandoc -T lint -W style "$page" 2>&1) || fail "mandoc lint: $out"
[ -z "$out" ] || fail "mandoc lint: $out"
out=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man failed: $out"
[ -z "$out" ] || fail "man warns: $out"

# The program's own usage line: a bad option is a parse error and sends nothing.
bin=${CLOCKHOP_BUILD_DIR:-build-test}/clockhop
if [ ! -x "$bin" ]; then
  cmake -S . -B build-manlint -DCLOCKHOP_TESTS=OFF >/dev/null
  cmake --build build-manlint -j2 --target clockhop >/dev/null
  bin=build-manlint/clockhop
fi
usage=$( (exec -a clockhop "$bin" -%) 2>&1 >/dev/null | sed -n '/^usage: /p' || true)
[ -n "$usage" ] || fail "no usage line from $bin"
rendered=$(MANWIDTH=400 man -l "$page" 2>/dev/null | sed -n 's/^ *\(usage: clockhop .*\)$/\1/p')
[ "$usage" = "$rendered" ] || fail "usage differs: program '$usage', page '$rendered'"

# Every option of the usage line, and the two long ones, has an entry and a
# completion (the completion's list of option words).
letters=$(sed 's/[^-]*-\([A-Za-z0-9]*\)[^-]*/\1/g' <<< "${usage#usage: clockhop }")
[ ${#letters} -ge 7 ] || fail "cannot read the option letters from '$usage'"
offered=" $(sed -n 's/^_clockhop_options="\(.*\)"$/\1/p' "$completion") "
[ "$offered" != "  " ] || fail "cannot read the option words of $completion"
words=()
for ((i = 0; i < ${#letters}; i++)); do words+=("-${letters:i:1}"); done
for word in "${words[@]}" --help --version; do
  # The page writes each "-" as groff's "\-".
  grep -q "^\.BI\? $(sed 's/-/\\\\-/g' <<< "$word")\b" "$page" || fail "no entry for $word in $page"
  [[ $offered == *" $word "* ]] || fail "$word is not offered by $completion"
done
echo "manlint: $page clean (groff, mandoc, man), options ${words[*]} --help --version documented and completed"
