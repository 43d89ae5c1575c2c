#!/bin/sh
# The cost of an object in each Pd the library runs in: instructions per
# instance per sample in Pd's DSP, counted by callgrind over two seconds of
# audio (44.1 kHz, 64-sample blocks) of INSTANCES sounding instances, less
# the same patch without them. In Pd64 the difference from Pd is the price
# of handing the objects float copies of the host's double signals.
#   bench/pd-hosts.sh BUILD_DIR [INSTANCES]
set -e
build=$(cd "${1:-build}" && pwd)
count=${2:-8}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/counting.sh"

# patch OBJECT MESSAGE INPUT COUNT: COUNT copies of OBJECT, each sent MESSAGE
# four times a second (a pluck keeps sounding) and fed INPUT (a signal
# object, or nothing), summed into one [env~] so none is left out of the chain.
patch() {
  {
    echo "#N canvas 0 0 400 300 12;"
    echo "#X obj 10 10 loadbang;"
    echo "#X msg 10 40 \; pd dsp 1;"
    echo "#X obj 10 70 delay 2000;"
    echo "#X msg 10 100 \; pd quit;"
    echo "#X obj 10 130 env~ 16384;"
    echo "#X msg 10 160 $2;"
    echo "#X obj 10 190 metro 250;"
    echo "#X obj 10 220 ${3:-loadbang};"
    echo "#X connect 0 0 1 0;"
    echo "#X connect 0 0 2 0;"
    echo "#X connect 2 0 3 0;"
    echo "#X connect 0 0 6 0;"
    echo "#X connect 6 0 5 0;"
    i=0
    while [ "$i" -lt "$4" ]; do
      echo "#X obj 10 $((250 + 30 * i)) $1;"
      echo "#X connect 5 0 $((8 + i)) 0;"
      echo "#X connect $((8 + i)) 0 4 0;"
      [ -n "$3" ] && echo "#X connect 7 0 $((8 + i)) 0;"
      i=$((i + 1))
    done
  } > "$work/p.pd"
}

instructions() { pd_instructions "$1" "$build/zembrati" "$work/p.pd" "$work/cg.out"; }  # BINARY

printf '%-10s %-10s %12s\n' object host 'instr/sample'
for host in "pd-0.55:$build/hosts/pd/usr/bin/puredata" "pd64-0.55:$build/hosts/pd64/usr/bin/puredata64"; do
  name=${host%%:*}
  binary=${host#*:}
  for case in "plucked~|bang|" "flute~|0.9|" "munger~|gain 1|noise~"; do
    object=${case%%|*}
    rest=${case#*|}
    setup=${rest%%|*}
    input=${rest#*|}
    patch "$object" "$setup" "$input" "$count"
    with=$(instructions "$binary")
    patch "$object" "$setup" "$input" 0
    without=$(instructions "$binary")
    printf '%-10s %-10s %12.1f\n' "$object" "$name" "$(echo "($with - $without) / ($count * 88200)" | bc -l)"
  done
done
