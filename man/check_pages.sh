#!/usr/bin/env bash
# Each manual page renders without complaint and names every command and option its program's
# --help names; --version names the program and the tool set's version, then the program's own
# title line where it has one.
# usage: check_pages.sh VERSION MANDIR NAME=PROGRAM...
set -uo pipefail
version=$1 mandir=$2
shift 2
declare -A title=([sysbuild]="Quorval Compiler v1.00b" [qv_user]="Quorval User Manager v1.00a")
failed=0
fail() { echo "FAIL: $*"; failed=1; }

[ $# -gt 0 ] || fail "no programs given"
for entry in "$@"; do
  name=${entry%%=*}
  exe=${entry#*=}

  v=$("$exe" --version) || fail "$name --version ended with $?"
  [ "$(sed -n 1p <<<"$v")" = "$name (Quorval operator tools) $version" ] ||
    fail "$name --version begins '$(sed -n 1p <<<"$v")'"
  [ "$(sed -n 2p <<<"$v")" = "${title[$name]:-}" ] || fail "$name --version's title line is '$(sed -n 2p <<<"$v")'"

  page=$mandir/$name.1
  err=$(mktemp)
  text=$(LC_ALL=C MANWIDTH=200 man --no-hyphenation --no-justification -l "$page" 2>"$err")
  rc=$?
  [ $rc -eq 0 ] || fail "man -l $page ended with $rc"
  [ -s "$err" ] && fail "man -l $page complained: $(head -n 5 "$err")"
  rm -f "$err"
  grep -qE "^ +$name - [^ ]" <<<"$text" || fail "$name.1 has no name line"
  for section in SYNOPSIS DESCRIPTION "EXIT STATUS" FILES; do
    grep -qx "$section" <<<"$text" || fail "$name.1 has no $section section"
  done
  grep -qF "Quorval operator tools $version" <<<"$text" || fail "$name.1 does not give the version"

  # What --help names: the command after the program's name on each usage line, the first word of
  # each line of a "Commands:" list, and every option.
  help=$("$exe" --help)
  mapfile -t words < <({
    grep -oE "^([Uu]sage:)? +$name +[a-z][a-z-]*" <<<"$help" | awk '{ print $NF }'
    awk '/^Commands:/ { on = 1; next } /^$/ { on = 0 } on && /^  [a-z]/ { print $1 }' <<<"$help"
    grep -oE -- "--[a-z][a-z-]*|CFG=[A-Z]+" <<<"$help"
  } | sort -u)
  [ ${#words[@]} -gt 0 ] || fail "$name --help names nothing"
  for w in "${words[@]}"; do
    grep -qwF -- "$w" <<<"$text" || fail "$name.1 does not name $w"
  done
  echo "$name.1: ${#words[@]} commands and options: ${words[*]}"
done
exit $failed
