#!/usr/bin/env bash
# Every include points down the layers: a folder includes only itself and the folders it may
# build on. Prints each include that points elsewhere; exit 1 when there is one.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

declare -A may=(
  [foundation]="foundation platform"
  [platform]="platform foundation"
  [draw]="draw foundation platform"
  [formats]="formats foundation platform/fs"
  [users]="users foundation platform"
  [winbase]="winbase draw foundation platform"
  [plates]="plates winbase users formats draw foundation platform"
  [usermgr]="usermgr plates winbase users formats draw foundation platform"
  [compiler]="compiler formats draw foundation platform"
  [tools]="tools usermgr compiler plates winbase users formats draw foundation platform"
  [bench]="bench tools usermgr compiler plates winbase users formats draw foundation platform"
  [examples]="examples plates winbase users formats draw foundation platform"
  [completion]="completion users foundation platform"
)

bad=0
for dir in "${!may[@]}"; do
  [ -d "$dir" ] || continue
  while IFS=: read -r file line target; do
    ok=0
    for allowed in ${may[$dir]}; do
      case "$target" in "$allowed"/*) ok=1; break ;; esac
    done
    if [ $ok = 0 ]; then
      echo "$file:$line: includes $target, which $dir/ does not build on"
      bad=1
    fi
  done < <(grep -rnoE '^#include "[a-z_]+/[^"]+"' --include='*.cpp' --include='*.h' "$dir" |
             sed -E 's/:#include "/:/; s/"$//')
done
exit $bad
