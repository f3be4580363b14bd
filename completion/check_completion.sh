#!/usr/bin/env bash
# Sources the completion script and completes a few command lines, then checks that every
# command and option the tools' --help names is offered where it belongs.
# usage: check_completion.sh SCRIPT QVUSER QVLZ QVDES QVIMG
set -uo pipefail
script=$1 qvuser=$2 qvlz=$3 qvdes=$4 qvimg=$5
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home dir" "$tmp/db"
: >"$tmp/file one.txt"

# shellcheck source=/dev/null
. "$script" || { echo "FAIL: $script cannot be sourced"; exit 1; }
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# Completes the words given (the last one is the word under the cursor, "" for a new one) through
# the function registered for the first, and leaves the candidates in COMPREPLY.
complete_words() {
  local spec func
  spec=$(complete -p "$1" 2>/dev/null) || { fail "no completion registered for $1"; COMPREPLY=(); return; }
  func=$(sed -nE 's/.* -F ([^ ]+) .*/\1/p' <<<"$spec")
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "$func" 2>/dev/null
}

# expect WORDS... :: WANTED... [! UNWANTED...]
expect() {
  local words=() want=() unwanted=() into=words a
  for a in "$@"; do
    case $a in
      "::") into=want ;;
      !) into=unwanted ;;
      *) eval "$into+=(\"\$a\")" ;;
    esac
  done
  complete_words "${words[@]}"
  local got=" ${COMPREPLY[*]} "
  for a in "${want[@]}"; do
    [[ $got == *" $a "* ]] || fail "'${words[*]}' does not offer '$a' (offers:${got% })"
  done
  for a in "${unwanted[@]}"; do
    [[ $got == *" $a "* ]] && fail "'${words[*]}' offers '$a'"
  done
}

cd "$tmp" || exit 1
expect qvuser "" :: list set show check CFG= ! --json
expect qvuser li :: list ! log
expect qvuser --dir db s :: set show ! list
expect qvuser --dir db set 2 U_NA :: U_NAME= ! U_CITY= U_NAME
expect qvuser --dir db set 2 U_NAME = x U_CI :: U_CITY=
expect qvuser --dir db list -- :: --json --where --help ! --csv --strict
expect qvuser --dir db list --where U_AC :: U_ACCESS
expect qvuser --dir db show 1 - :: --json --show-password
expect qvuser --dir db import "fi" :: "file one.txt"
expect qvuser --dir "ho" :: "home dir" ! "file one.txt"
# '=' breaks words by default: CFG=ho<TAB> is "CFG" "=" "ho", and CFG=<TAB> ends in "=".
expect qvuser CFG = ho :: "home dir/"
expect qvuser CFG = :: "=db/" "=home dir/"
expect qvuser CFG=ho :: "CFG=home dir/"
expect qvuser CFG = db l :: list log
expect qvlz "" :: compress expand --help --version
expect qvlz expand fi :: "file one.txt"
expect qvdes "" :: asm dis render --help --version
expect qvdes render a.DES b.png --bpp "" :: 4 8 24
expect qvdes render a.DES b.png C :: CFG=
expect qvdes render a.DES b.png CFG = ho :: "home dir/"
expect qvimg "" :: tobmp --help --version
expect qvimg tobmp a b --bpp "" :: 4 8 24
expect qvimg tobmp fi :: "file one.txt"

# What --help names. qvuser: each command of its list, and the options on the command's own line.
help=$("$qvuser" --help)
while read -r command synopsis; do
  expect qvuser --dir db "" :: "$command"
  mapfile -t options < <(grep -oE -- "--[a-z][a-z-]*" <<<"$synopsis")
  [ ${#options[@]} -gt 0 ] && expect qvuser --dir db "$command" -- :: "${options[@]}"
done < <(awk '/^Commands:/ { on = 1; next } /^$/ { on = 0 }
              on && /^  [a-z]/ { sub(/^  /, ""); sub(/  .*/, ""); print }' <<<"$help")
mapfile -t global < <(sed -n 1,2p <<<"$help" | grep -oE -- "--[a-z][a-z-]*")
expect qvuser -- :: "${global[@]}"
# The others: the command of each usage line, and each option, after the command that takes it.
for tool in qvlz qvdes qvimg; do
  exe=${!tool}
  help=$("$exe" --help)
  while read -r command rest; do
    expect "$tool" "" :: "$command"
    mapfile -t options < <(grep -oE -- "--[a-z][a-z-]*" <<<"$rest" | grep -vxE -- "--help|--version")
    [ ${#options[@]} -gt 0 ] && expect "$tool" "$command" a b -- :: "${options[@]}"
  done < <(grep -E "^([Uu]sage:)? +$tool +[a-z]" <<<"$help" | sed -E "s/^([Uu]sage:)? +$tool +//")
done
exit $failed
