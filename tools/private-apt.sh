#!/bin/sh
# Makes DIR a private apt for suites of the Debian archive this machine's own
# apt sources name (tools/debian-sources.sh), and fetches their lists: its own
# sources, lists, cache and state, with nothing counted as installed (so an
# install fetches every dependency) and no recommended packages. The tools
# that fetch Debian's packages or sources then run
#   apt-get -c DIR/apt.conf ...
# and leave the system's apt as it is.
#   tools/private-apt.sh [--arch ARCH] DIR TYPE SUITE...   TYPE: deb or deb-src;
#                                                         ARCH: the packages' architecture
set -e
arch=""
if [ "$1" = --arch ]; then arch=$2; shift 2; fi
dir=$1 type=$2
[ -n "$3" ] || { echo "usage: $0 [--arch ARCH] DIR deb|deb-src SUITE..." >&2; exit 2; }
shift 2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
rm -rf "$dir/sources"
mkdir -p "$dir/sources" "$dir/lists/partial" "$dir/cache/archives/partial" "$dir/state"
: > "$dir/state/status"
for suite; do "$here/debian-sources.sh" "$type" "$suite" "$dir/sources/$suite.sources"; done
{
  echo "Dir::Etc::SourceList \"/dev/null\";"
  echo "Dir::Etc::SourceParts \"$dir/sources\";"
  echo "Dir::State \"$dir/state\";"
  echo "Dir::State::status \"$dir/state/status\";"
  echo "Dir::State::Lists \"$dir/lists\";"
  echo "Dir::Cache \"$dir/cache\";"
  echo "Debug::NoLocking \"1\";"
  echo "APT::Sandbox::User \"$(id -un)\";"
  echo "APT::Install-Recommends \"0\";"
  echo "quiet \"1\";"
  if [ -n "$arch" ]; then
    echo "APT::Architecture \"$arch\";"
    echo "APT::Architectures { \"$arch\"; };"
  fi
} > "$dir/apt.conf"
apt-get -c "$dir/apt.conf" update > "$dir/update.log" 2>&1 || { cat "$dir/update.log" >&2; exit 1; }
