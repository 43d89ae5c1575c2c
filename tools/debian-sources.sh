#!/bin/sh
# Writes a private apt sources file for one suite of the Debian archive this
# machine already uses (its own apt sources name the address: deb822 .sources
# files or classic sources.list lines), so that tools can fetch from that
# suite without touching the system's sources.
#   tools/debian-sources.sh TYPE SUITE FILE    TYPE: deb or deb-src
set -e
type=$1 suite=$2 file=$3
[ -n "$file" ] || { echo "usage: $0 deb|deb-src SUITE FILE" >&2; exit 2; }
. /etc/os-release
codename=${VERSION_CODENAME:?no codename in /etc/os-release}

# The first entry for the release itself (not -security, -updates): "URI KEYRING".
found=""
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  found=$(awk -v want="$codename" 'BEGIN { RS = ""; FS = "\n" }
    { uri = ""; key = ""; hit = 0
      for (i = 1; i <= NF; i++) {
        line = $i; sub(/#.*/, "", line)
        if (line ~ /^URIs:/) { sub(/^URIs:[ \t]*/, "", line); split(line, u, /[ \t]+/); uri = u[1] }
        else if (line ~ /^Suites:/) { n = split(line, s, /[ \t]+/); for (j = 2; j <= n; j++) if (s[j] == want) hit = 1 }
        else if (line ~ /^Signed-By:/) { sub(/^Signed-By:[ \t]*/, "", line); key = line }
        else if (line ~ /^Enabled:[ \t]*no/) hit = 0
      }
      if (hit && uri != "") { print uri, key; exit } }' "$f")
  [ -n "$found" ] && break
done
if [ -z "$found" ]; then
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    found=$(awk -v want="$codename" '$1 == "deb" || $1 == "deb-src" {
        key = ""; i = 2
        if ($2 ~ /^\[/) { for (; i <= NF; i++) {
            if ($i ~ /signed-by=/) { key = $i; sub(/.*signed-by=/, "", key); sub(/\]$/, "", key) }
            if ($i ~ /\]$/) { i++; break } } }
        if ($(i + 1) == want) { print $i, key; exit } }' "$f")
    [ -n "$found" ] && break
  done
fi
[ -n "$found" ] || { echo "no Debian archive for $codename in this machine's apt sources" >&2; exit 1; }
uri=${found%% *}
key=${found#* }
[ "$key" = "$found" ] && key=""

mkdir -p "$(dirname "$file")"
{
  echo "Types: $type"
  echo "URIs: $uri"
  echo "Suites: $suite"
  echo "Components: main"
  [ -n "$key" ] && echo "Signed-By: $key"
} > "$file"
