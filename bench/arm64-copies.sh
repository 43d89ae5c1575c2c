#!/bin/sh
# Instructions per sample of both copies of every two-copy perform routine on
# arm64, counted under qemu's user-mode emulator: the playing cases of
# bench/copies_count.cpp (zembrati_copies, built by the arm64 build), each
# run for N and for 2N samples in each copy; the difference over N leaves
# the set-up out. The counting plugin (bench/insn_count.c) is built against
# the plugin header of Debian's source package of the qemu installed here,
# fetched once with a private apt configuration into WORK (nothing of it
# goes into the repository).
#   bench/arm64-copies.sh [BUILD [WORK]]     BUILD: the arm64 build (build-arm64)
# prints a table: instructions per sample of the first and the second copy.
set -e
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-arm64}
work=${2:-$build/qemu-plugin}
root=$build/hosts/sysroot
program=$build/bench/zembrati_copies
samples=${SAMPLES:-65536}
[ -x "$program" ] || { echo "no $program: build the arm64 build's zembrati_copies first" >&2; exit 1; }
mkdir -p "$work"
work=$(cd "$work" && pwd)

# The plugin header, from the source of the qemu-user this machine has.
header=$work/include/qemu-plugin.h
if [ ! -f "$header" ]; then
  version=$(dpkg-query -W -f='${source:Version}' qemu-user)
  . /etc/os-release
  mkdir -p "$work/include"
  "$here/../tools/private-apt.sh" "$work/apt" deb-src "$VERSION_CODENAME"
  (cd "$work/apt" && apt-get -c "$work/apt/apt.conf" source --download-only "qemu=$version") > "$work/fetch.log" 2>&1 ||
    { cat "$work/fetch.log" >&2; exit 1; }
  tar -xJf "$work"/apt/qemu_*.orig.tar.xz -C "$work/apt" --wildcards '*/include/qemu/qemu-plugin.h'
  cp "$work"/apt/qemu-*/include/qemu/qemu-plugin.h "$header"
fi
plugin=$work/insn_count.so
if [ ! -f "$plugin" ] || [ "$here/insn_count.c" -nt "$plugin" ]; then
  cc -shared -fPIC -O2 -Wall -Wextra -I "$work/include" "$here/insn_count.c" -o "$plugin"
fi

# instructions one run executes: case, copy, samples
count() {
  qemu-aarch64 -L "$root" -plugin "$plugin" -d plugin "$program" "$1" "$2" "$3" 2>&1 >/dev/null |
    sed -n 's/^insns: //p'
}
[ -n "$(count flute first 0)" ] || { echo "qemu-aarch64 -plugin counts nothing" >&2; exit 1; }

one() {  # case copy
  a=$(count "$1" "$2" "$samples")
  b=$(count "$1" "$2" $((2 * samples)))
  loudest=$(qemu-aarch64 -L "$root" "$program" "$1" "$2" "$samples")
  echo "$1 $2 $(awk -v a="$a" -v b="$b" -v n="$samples" 'BEGIN { printf "%.1f", (b - a) / n }') $loudest"
}
results=$work/results
: > "$results"
cases=$(qemu-aarch64 -L "$root" "$program")
running=0
for name in $cases; do
  for copy in first second; do
    one "$name" "$copy" >> "$results" &
  done
  running=$((running + 1))
  [ $((running % ${JOBS:-6})) -eq 0 ] && wait
done
wait
echo "Instructions per sample on arm64 (qemu, $samples samples at 44.1 kHz)"
echo
echo "| case | first copy | second copy | second / first | loudest |"
echo "|---|---:|---:|---:|---:|"
for name in $cases; do
  awk -v n="$name" '$1 == n && $2 == "first" { f = $3; l = $4 } $1 == n && $2 == "second" { s = $3 }
    END { printf "| %s | %s | %s | %.3f | %s |\n", n, f, s, s / f, l }' "$results"
done
