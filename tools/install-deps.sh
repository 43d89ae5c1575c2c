#!/bin/sh
# Installs, with apt-get, whatever the build, the tests and the demo need and
# this Debian machine lacks. Runs as root, or through sudo.
set -e
packages="cmake make g++ puredata-core puredata-dev libgtest-dev libgmock-dev libbenchmark-dev sox valgrind"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
if [ "$(id -u)" = 0 ]; then
  as_root=""
elif command -v sudo >/dev/null 2>&1; then
  as_root="sudo"
else
  echo "need root or sudo to install:$missing" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$as_root apt-get update -q
$as_root apt-get install -y -q $missing
