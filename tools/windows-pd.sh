#!/bin/sh
# Builds Pd for Windows from Debian's own source package (backports' Pd 0.55,
# what users run today, the version tools/fetch-pd.sh unpacks for Linux) with
# mingw-w64: headless, without audio or MIDI APIs, for running under wine in
# the tests. Done once: a Pd already in DIR is kept.
#   tools/windows-pd.sh DIR [32|64]
# makes DIR/bin/pd.com and pd.dll (Pd64: pd64.com and pd64.dll) and the DLL they need.
set -e
dir=$1 floatsize=${2:-32}
[ -n "$dir" ] || { echo "usage: $0 DIR [32|64]" >&2; exit 2; }
name=pd float_option=""
[ "$floatsize" = 64 ] && name=pd64 float_option="--with-floatsize=64"
[ -f "$dir/bin/$name.com" ] && [ -f "$dir/bin/$name.dll" ] && exit 0
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
host=x86_64-w64-mingw32
version=0.55.2+ds-1~bpo12+1
. /etc/os-release

# The source package, fetched once for both float sizes into the folder beside DIR.
source_dir=$(dirname "$dir")/pd-source
if [ ! -f "$source_dir/unpacked/configure.ac" ]; then
  rm -rf "$source_dir"
  "$here/private-apt.sh" "$source_dir/apt" deb-src "$VERSION_CODENAME-backports"
  {
    (cd "$source_dir" && apt-get -c "$source_dir/apt/apt.conf" source --download-only puredata=$version) &&
    (cd "$source_dir" && dpkg-source -x puredata_*.dsc unpacked)
  } > "$source_dir/fetch.log" 2>&1 || { cat "$source_dir/fetch.log" >&2; exit 1; }
fi

work="$dir/work"
rm -rf "$work"
cp -a "$source_dir/unpacked" "$work"
cd "$work"
{
  ./autogen.sh
  ./configure --host=$host $float_option --disable-asio --disable-portaudio --disable-portmidi \
    --disable-mmio --disable-wasapi --disable-locales
  make -C src -j "${JOBS:-4}" $name.dll $name.com
} > "$dir/build.log" 2>&1 || { tail -n 20 "$dir/build.log" >&2; exit 1; }
mkdir -p "$dir/bin"
cp src/$name.com src/$name.dll "$dir/bin/"
# Pd's own threads come from mingw's pthread DLL.
cp "$(find /usr/$host/lib /usr/lib/gcc/$host -name libwinpthread-1.dll | head -n 1)" "$dir/bin/"
echo "$version" > "$dir/version"
cd "$dir" && rm -rf "$work"
