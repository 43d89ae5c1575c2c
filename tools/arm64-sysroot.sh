#!/bin/sh
# Unpacks what the arm64 build and its tests need from Debian's arm64
# packages into DEST, without adding a foreign architecture to this machine:
# apt runs with a private configuration (its own state, lists and cache, the
# archive this machine's own apt sources name) and the packages are unpacked
# with dpkg -x, never installed.
#   tools/arm64-sysroot.sh DEST
# makes three trees, each a root for `qemu-aarch64 -L`:
#   DEST/sysroot   Debian 12's Pd 0.53 (puredata-core, -extra) with the libraries it
#                  runs on, Pd's header (puredata-dev) and GoogleTest
#                  (libgtest-dev): the cross build's sysroot
#   DEST/pd-0.55   Pd 0.55 from bookworm-backports, 32-bit floats
#   DEST/pd64-0.55 Pd64 0.55 from bookworm-backports
# and in each DEST/<tree>/run-pd, which starts that tree's Pd under qemu.
set -e
dest=${1:?usage: $0 DEST}
backports=0.55.2+ds-1~bpo12+1
for tree in sysroot pd-0.55 pd64-0.55; do
  [ -x "$dest/$tree/run-pd" ] || missing=1
done
[ -z "$missing" ] && exit 0
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. /etc/os-release

apt="$dest/apt"
"$here/private-apt.sh" --arch arm64 "$apt" deb "$VERSION_CODENAME" "$VERSION_CODENAME-backports"
# The packages of one tree and everything they depend on, into a cache of its own.
fetch() {  # tree packages...
  cache="$apt/cache-$1"
  shift
  mkdir -p "$cache/archives/partial"
  apt-get -c "$apt/apt.conf" -o Dir::Cache="$cache" install --download-only -y "$@" > "$cache.log" 2>&1 ||
    { cat "$cache.log" >&2; return 1; }
}
fetch sysroot puredata-core puredata-extra puredata-dev libgtest-dev libstdc++6
fetch pd-0.55 puredata-core=$backports puredata-extra=$backports
fetch pd64-0.55 puredata64-core=$backports puredata-core=$backports puredata-extra=$backports

for tree in sysroot pd-0.55 pd64-0.55; do
  rm -rf "$dest/$tree"
  mkdir -p "$dest/$tree"
  for deb in "$apt/cache-$tree"/archives/*.deb; do dpkg -x "$deb" "$dest/$tree"; done
  case $tree in
    pd64-0.55) binary=usr/bin/puredata64 ;;
    *) binary=usr/bin/puredata ;;
  esac
  # Pd, the child [pd~] starts (<lib>/bin/pd, here a Pd of the tree's float
  # size) and the watchdog a Pd with real-time priority starts
  # (<lib>/bin/pd-watchdog, before Pd 0.54), through the emulator: this
  # machine runs no arm64 program by itself.
  bin="$dest/$tree/usr/lib/puredata/bin"
  starters="run-pd=$binary usr/lib/puredata/bin/pd=$binary"
  rm -f "$bin/pd"
  if [ -f "$bin/pd-watchdog" ]; then
    mv "$bin/pd-watchdog" "$bin/pd-watchdog-arm64"
    starters="$starters usr/lib/puredata/bin/pd-watchdog=usr/lib/puredata/bin/pd-watchdog-arm64"
  fi
  for starter in $starters; do
    set -- "${starter%%=*}" "${starter#*=}"
    cat > "$dest/$tree/$1" <<EOF
#!/bin/sh
# An arm64 program under qemu, in the tree it came from. ZEMBRATI_PD_TARGET_PRELOAD
# names arm64 libraries to preload (LD_PRELOAD would reach the emulator, an
# amd64 program).
root="$dest/$tree"
if [ -n "\$ZEMBRATI_PD_TARGET_PRELOAD" ]; then
  export QEMU_SET_ENV="LD_PRELOAD=\$ZEMBRATI_PD_TARGET_PRELOAD"
  unset ZEMBRATI_PD_TARGET_PRELOAD
fi
exec qemu-aarch64 -L "\$root" "\$root/$2" "\$@"
EOF
    chmod +x "$dest/$tree/$1"
  done
  "$dest/$tree/run-pd" -version > /dev/null 2>&1 || { echo "arm64-sysroot: $tree's Pd does not start" >&2; exit 1; }
done
echo "arm64-sysroot: Debian's arm64 Pd 0.53, Pd 0.55 and Pd64 in $dest"
