#!/bin/sh
# Unpacks the newer Pds the tests also run in — Pd 0.55 (32-bit floats) and
# Pd64 — from Debian's bookworm-backports suite into DEST, leaving the
# system's own Pd as it is. The archive is the one this machine's own apt
# sources name for bookworm; only the suite differs.
#   tools/fetch-pd.sh DEST      → DEST/pd/usr/bin/puredata, DEST/pd64/usr/bin/puredata64
set -e
dest=${1:?usage: $0 DEST}
version=0.55.2+ds-1~bpo12+1
[ -x "$dest/pd/usr/bin/puredata" ] && [ -x "$dest/pd64/usr/bin/puredata64" ] && exit 0
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)

# The first "deb" source for the suite bookworm: its address and key.
archive=""
keyring=""
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  found=$(awk '
    function flush() { if (deb && suite && uri != "" && !done) { print uri " " key; done = 1 } deb = 0; suite = 0; uri = ""; key = "" }
    /^[ \t]*$/ { flush(); next }
    /^Types:/ { for (i = 2; i <= NF; ++i) if ($i == "deb") deb = 1 }
    /^URIs:/ { uri = $2 }
    /^Suites:/ { for (i = 2; i <= NF; ++i) if ($i == "bookworm") suite = 1 }
    /^Signed-By:/ { key = $2 }
    END { flush() }' "$f")
  [ -n "$found" ] && { archive=${found%% *}; keyring=${found#* }; break; }
done
if [ -z "$archive" ]; then
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    archive=$(sed -n 's/^deb[ \t]\{1,\}\(\[[^]]*\][ \t]\{1,\}\)\{0,1\}\([^ \t]*\)[ \t]\{1,\}bookworm[ \t].*/\2/p' "$f" | head -n 1)
    [ -n "$archive" ] && break
  done
fi
[ -n "$archive" ] || { echo "fetch-pd: no Debian bookworm source in /etc/apt" >&2; exit 1; }

apt="$dest/apt"
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/debs"
signed=""
[ -n "$keyring" ] && [ "$keyring" != " " ] && [ -f "$keyring" ] && signed="[signed-by=$keyring] "
echo "deb ${signed}$archive bookworm-backports main" > "$apt/sources.list"
set -- -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent \
       -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o Debug::NoLocking=1 -q \
       -o APT::Sandbox::User="$(id -un)"
apt-get "$@" update >"$apt/update.log" 2>&1 || { cat "$apt/update.log" >&2; exit 1; }
(cd "$apt/debs" && apt-get "$@" download puredata-core=$version puredata64-core=$version puredata-extra=$version)
# Two trees, so that each Pd's [pd~] starts a child of its own float size.
rm -rf "$dest/pd" "$dest/pd64"
for deb in "$apt"/debs/puredata-core_*.deb "$apt"/debs/puredata-extra_*.deb; do dpkg -x "$deb" "$dest/pd"; done
for deb in "$apt"/debs/puredata64-core_*.deb "$apt"/debs/puredata-extra_*.deb; do dpkg -x "$deb" "$dest/pd64"; done
# [pd~] starts <lib>/bin/pd: in the Pd64 tree, that is Pd64.
ln -s pd64 "$dest/pd64/usr/lib/puredata/bin/pd"
"$dest/pd/usr/bin/puredata" -version >/dev/null 2>&1
"$dest/pd64/usr/bin/puredata64" -version >/dev/null 2>&1
echo "fetch-pd: Pd 0.55 and Pd64 in $dest"
