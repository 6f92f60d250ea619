#!/bin/bash
# The layers at link level: fails when an archive below the top one refers to
# a symbol that only the top archive defines (the includes may point down
# while a call still reaches up, through a declaration of the public header).
# Only strong definitions count: weak and common ones (inline functions,
# template instances) belong to every object that uses them.
#   check_link_layers.sh <nm> <top archive> <archive below>...
set -euo pipefail
nm=$1
top=$2
shift 2

defined=$("$nm" -P -g --defined-only "$top" | awk 'NF >= 2 && $2 ~ /^[TDBR]$/ { print $1 }' | sort -u)
if [ -z "$defined" ]; then
  echo "no definitions read from $top" >&2
  exit 2
fi

found=0
for archive in "$@"; do
  # Member headers end with ':' ("lib.a[Unit.o]:" or "Unit.o:", by nm).
  hits=$("$nm" -P -g --undefined-only "$archive" |
    awk -v archive="${archive##*/}" 'NR == FNR { defined[$1] = 1; next }
      NF == 1 && /:$/ { member = $1; sub(/:$/, "", member); sub(/^.*\[/, "", member); sub(/\]$/, "", member); next }
      NF >= 2 && $2 == "U" && ($1 in defined) { print archive "(" member "): " $1 }' <(printf '%s\n' "$defined") -)
  if [ -n "$hits" ]; then
    printf '%s\n' "$hits"
    found=1
  fi
done
if [ "$found" -ne 0 ]; then
  echo "these archives lie below ${top##*/} but call into it: reach it through a seam" >&2
  exit 1
fi
