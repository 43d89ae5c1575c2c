#!/bin/sh
# Builds the package Pd's package manager installs: a zip of the installed
# zembrati/ folder, its SHA-256 digest, and the list of objects it shows.
#   tools/make-package.sh BUILD_DIR OUTPUT_DIR VERSION [CPU]
# writes OUTPUT_DIR/zembrati[vVERSION](Linux-amd64-32)(Linux-amd64-64).dek, .dek.sha256,
# .dek.txt: the name lists one (system-cpu-floatsize) for each binary in the folder.
# CPU is Pd's name for the processor the build is for (amd64, arm64); without
# it, the one in the name of the folder's binary for Pd64.
set -e
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
version=$3
cpu=$4
source=$(cd "$(dirname "$0")/.." && pwd)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
cmake --install "$build" --prefix "$stage/prefix" > /dev/null
folder=$(find "$stage/prefix" -type d -name zembrati | head -n 1)
[ -n "$folder" ] || { echo "no installed zembrati folder" >&2; exit 1; }
mv "$folder" "$stage/zembrati"

# What the package manager reads from the name: system, processor and float
# size of each binary.
archs=""
[ -n "$cpu" ] || cpu=$(cd "$stage/zembrati" && ls zembrati.linux-*-64.so zembrati.windows-*-64.dll 2>/dev/null |
                      sed -n 's/^zembrati\.[a-z]*-\(.*\)-64\.[a-z]*$/\1/p' | head -n 1)
[ -n "$cpu" ] || { echo "which processor the build is for: give it as the fourth argument" >&2; exit 1; }
[ -f "$stage/zembrati/zembrati.pd_linux" ] && archs="$archs(Linux-$cpu-32)"
[ -f "$stage/zembrati/zembrati.linux-$cpu-64.so" ] && archs="$archs(Linux-$cpu-64)"
[ -f "$stage/zembrati/zembrati.dll" ] && archs="$archs(Windows-$cpu-32)"
[ -f "$stage/zembrati/zembrati.windows-$cpu-64.dll" ] && archs="$archs(Windows-$cpu-64)"
[ -n "$archs" ] || { echo "no library binary in the installed folder" >&2; exit 1; }
name="zembrati[v$version]$archs.dek"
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
