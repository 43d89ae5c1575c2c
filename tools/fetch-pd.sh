#!/bin/sh
# Unpacks the newer Pds the tests also run in — Pd 0.55 (32-bit floats) with
# its GUI, and Pd64 — from Debian's bookworm-backports suite into DEST, leaving the
# system's own Pd as it is. The archive is the one this machine's own apt
# sources name for bookworm; only the suite differs.
#   tools/fetch-pd.sh DEST      → DEST/pd/usr/bin/puredata, DEST/pd64/usr/bin/puredata64
set -e
dest=${1:?usage: $0 DEST}
version=0.55.2+ds-1~bpo12+1
[ -x "$dest/pd/usr/bin/puredata" ] && [ -f "$dest/pd/usr/lib/puredata/tcl/pd-gui.tcl" ] &&
  [ -x "$dest/pd64/usr/bin/puredata64" ] && [ -f "$dest/pd64/usr/lib/puredata/tcl/pd-gui.tcl" ] && exit 0
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)

apt="$dest/apt"
"$(dirname "$0")/private-apt.sh" "$apt" deb bookworm-backports
mkdir -p "$apt/debs"
(cd "$apt/debs" && apt-get -c "$apt/apt.conf" download puredata-core=$version puredata64-core=$version \
  puredata-extra=$version puredata-gui=$version)
# Two trees, so that each Pd's [pd~] starts a child of its own float size.
rm -rf "$dest/pd" "$dest/pd64"
# (The GUI, Tcl/Tk run by this machine's wish, in both: the GUI check draws the
# help patches in 0.55's, and the sound check clicks them in each.)
for deb in "$apt"/debs/puredata-core_*.deb "$apt"/debs/puredata-extra_*.deb "$apt"/debs/puredata-gui_*.deb; do
  dpkg -x "$deb" "$dest/pd"
done
for deb in "$apt"/debs/puredata64-core_*.deb "$apt"/debs/puredata-extra_*.deb "$apt"/debs/puredata-gui_*.deb; do
  dpkg -x "$deb" "$dest/pd64"
done
# [pd~] starts <lib>/bin/pd: in the Pd64 tree, that is Pd64.
ln -s pd64 "$dest/pd64/usr/lib/puredata/bin/pd"
"$dest/pd/usr/bin/puredata" -version >/dev/null 2>&1
"$dest/pd64/usr/bin/puredata64" -version >/dev/null 2>&1
echo "fetch-pd: Pd 0.55 and Pd64 in $dest"
