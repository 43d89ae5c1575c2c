#!/bin/sh
# Builds the package Pd's package manager installs: a zip of the installed
# zembrati/ folder, its SHA-256 digest, and the list of objects it shows.
#   tools/make-package.sh BUILD_DIR OUTPUT_DIR VERSION
# writes OUTPUT_DIR/zembrati[vVERSION](Linux-amd64-32).dek, .dek.sha256, .dek.txt
set -e
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
version=$3
source=$(cd "$(dirname "$0")/.." && pwd)
name="zembrati[v$version](Linux-amd64-32).dek"

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/prefix" > /dev/null
folder=$(find "$stage/prefix" -type d -name zembrati | head -n 1)
[ -n "$folder" ] && [ -f "$folder/zembrati.pd_linux" ] || { echo "no installed zembrati folder" >&2; exit 1; }
mv "$folder" "$stage/zembrati"
[ -f "$stage/zembrati/README.md" ] || cp "$source/README.md" "$stage/zembrati/"

rm -f "$out/$name"
(cd "$stage" && cmake -E tar cf "$out/$name" --format=zip zembrati)
sha256sum "$out/$name" | cut -d ' ' -f 1 > "$out/$name.sha256"

# One "name TAB description" line per object, from its help patch's META.
: > "$out/$name.txt"
for help in "$stage"/zembrati/*-help.pd; do
  file=$(basename "$help" -help.pd)
  case "$file" in
    zembrati|Zembrati) continue ;;  # the library's overview, not an object
    help-*) object=${file#help-} ;;
    *) object=$file ;;
  esac
  description=$(tr '\n' ' ' < "$help" | sed 's/;/;\n/g' |
    sed -n 's/^ *#X text [0-9-]* [0-9-]* DESCRIPTION \(.*\);$/\1/p' | sed -e 's/, f [0-9]*$//' \
      -e 's/ \\\([,;]\)/\1/g' -e 's/\\\([,;$]\)/\1/g' | head -n 1)
  printf '%s\t%s\n' "$object" "$description" >> "$out/$name.txt"
done
echo "package:  $out/$name"
echo "          $out/$name.sha256"
echo "          $out/$name.txt"
