#!/bin/sh
# Installs, with apt-get, what one use of the tree needs and this Debian
# machine lacks. Runs as root, or through sudo.
#   tools/install-deps.sh library   the library alone: compiler, CMake, Pd's header
#   tools/install-deps.sh test      and Pd itself, its GUI on a virtual screen and GoogleTest, for the
#                                   tests, what the gallery's test renders and opens it with (sox,
#                                   Python, Chromium), and clang with libFuzzer for the fuzzers
#   tools/install-deps.sh fuzz      the same and LLVM's coverage tools
#   tools/install-deps.sh bench     and Google Benchmark and valgrind, for the benchmarks
#   tools/install-deps.sh demo      the library, Pd, sox and Python, to render the demo and its gallery
#   tools/install-deps.sh windows   the cross compiler for the Windows build, and Pd's header
#   tools/install-deps.sh windows-test  and wine, and what builds Pd for Windows from Debian's
#                                   source and GoogleTest with the cross compiler
#   tools/install-deps.sh arm64     the cross compiler for arm64 Linux and qemu's user-mode
#                                   emulator, which runs the arm64 tests (and Pd's header)
set -e
library="cmake make g++ puredata-dev"
windows="cmake make g++-mingw-w64-x86-64 puredata-dev"
arm64="cmake make g++-aarch64-linux-gnu qemu-user puredata-dev"
case "${1:-library}" in
  library) packages="$library" ;;
  windows) packages="$windows" ;;
  arm64)   packages="$arm64" ;;
  windows-test) packages="$windows wine wine64 autoconf automake libtool dpkg-dev googletest" ;;
  test)    packages="$library puredata-core puredata-gui xvfb xauth libgtest-dev libgmock-dev sox python3 chromium clang libclang-rt-14-dev" ;;
  fuzz)    packages="$library puredata-core libgtest-dev libgmock-dev clang libclang-rt-14-dev llvm-14" ;;
  bench)   packages="$library puredata-core libgtest-dev libgmock-dev libbenchmark-dev valgrind" ;;
  demo)    packages="$library puredata-core sox python3" ;;
  *) echo "usage: $0 [library|test|fuzz|bench|demo|windows|windows-test|arm64]" >&2; exit 2 ;;
esac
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
