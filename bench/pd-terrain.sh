#!/bin/sh
# terrain~ against what a user would patch instead in vanilla Pd: two
# [tabread~] of one array, a row apart, mixed by the position across the rows
# (A + (B - A) y). Both read two rows of 512 of a [table] of 1027 points (sinesum 1024), driven
# by one [phasor~] along the row and one slow [osc~] across, in Pd 0.55.
#   bench/pd-terrain.sh BUILD_DIR [INSTANCES] [ROUNDS]   (a build with ZEMBRATI_BASELINE_ONLY: the baseline copy)
# Prints the instructions per instance per sample in Pd's DSP, counted by
# callgrind over two seconds of audio (44.1 kHz, 64-sample blocks) of
# INSTANCES readers less the same patch without them, and the paired
# wall-time ratio: the median of ROUNDS rounds, each timing 60 s of audio
# of 4 × INSTANCES terrain~, of as many vanilla readers and of neither, in
# turn, the empty patch's time taken off both.
set -e
build=$(cd "${1:-build}" && pwd)
count=${2:-16}
rounds=${3:-9}
pd=$build/hosts/pd/usr/bin/puredata
copy=v3
grep -q '^ZEMBRATI_BASELINE_ONLY:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null && copy=baseline
work=$(mktemp -d)
[ -n "$KEEP" ] || trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/counting.sh"

# patch KIND COUNT SECONDS: KIND is terrain or vanilla (or anything else:
# the sources alone); every reader's output summed into one [env~].
patch() {
  {
    echo "#N canvas 0 0 400 300 12;"
    echo "#X obj 10 10 loadbang;"                          # 0
    echo "#X msg 10 40 \; pd dsp 1 \; t sinesum 1024 0.5 0.25;"  # 1
    echo "#X obj 10 70 delay $(($3 * 1000));"               # 2
    echo "#X msg 10 100 \; pd quit;"                        # 3
    echo "#X obj 10 130 env~ 16384;"                        # 4
    echo "#X obj 10 160 table t 1024;"                      # 5
    echo "#X obj 10 190 phasor~ 3;"                         # 6: x
    echo "#X obj 10 220 osc~ 0.3;"                          # 7
    echo "#X obj 10 250 *~ 0.5;"                            # 8
    echo "#X obj 10 280 +~ 0.5;"                            # 9: y
    echo "#X connect 0 0 1 0;"
    echo "#X connect 0 0 2 0;"
    echo "#X connect 2 0 3 0;"
    echo "#X connect 7 0 8 0;"
    echo "#X connect 8 0 9 0;"
    next=10
    i=0
    while [ "$i" -lt "$2" ]; do
      case $1 in
      terrain)
        echo "#X obj 200 $((10 + 30 * i)) terrain~ t 512 2;"
        echo "#X connect 6 0 $next 0;"
        echo "#X connect 9 0 $next 1;"
        echo "#X connect $next 0 4 0;"
        next=$((next + 1)) ;;
      vanilla)
        a=$next
        echo "#X obj 200 $((10 + 30 * i)) *~ 512;"       # a: index in row 0
        echo "#X obj 260 $((10 + 30 * i)) +~ 512;"       # a+1: index in row 1
        echo "#X obj 320 $((10 + 30 * i)) tabread~ t;"   # a+2: A
        echo "#X obj 380 $((10 + 30 * i)) tabread~ t;"   # a+3: B
        echo "#X obj 440 $((10 + 30 * i)) -~;"           # a+4: B - A
        echo "#X obj 500 $((10 + 30 * i)) *~;"           # a+5: (B - A) y
        echo "#X obj 560 $((10 + 30 * i)) +~;"           # a+6: A + (B - A) y
        echo "#X connect 6 0 $a 0;"
        echo "#X connect $a 0 $((a + 1)) 0;"
        echo "#X connect $a 0 $((a + 2)) 0;"
        echo "#X connect $((a + 1)) 0 $((a + 3)) 0;"
        echo "#X connect $((a + 3)) 0 $((a + 4)) 0;"
        echo "#X connect $((a + 2)) 0 $((a + 4)) 1;"
        echo "#X connect $((a + 4)) 0 $((a + 5)) 0;"
        echo "#X connect 9 0 $((a + 5)) 1;"
        echo "#X connect $((a + 5)) 0 $((a + 6)) 0;"
        echo "#X connect $((a + 2)) 0 $((a + 6)) 1;"
        echo "#X connect $((a + 6)) 0 4 0;"
        next=$((a + 7)) ;;
      esac
      i=$((i + 1))
    done
  } > "$work/$1.pd"
}

run() { "$pd" -nogui -noaudio -nomidi -nrt -batch -noprefs -nostdpath -path "$build/zembrati" -lib zembrati "$@"; }

instructions() { pd_instructions "$pd" "$build/zembrati" "$1" "$work/cg.out"; }  # PATCH

seconds() {  # PATCH
  s=$(date +%s.%N)
  run "$1" > /dev/null 2>&1
  e=$(date +%s.%N)
  echo "$e - $s" | bc -l
}

for kind in terrain vanilla none; do patch $kind "$count" 2; done
ir_t=$(instructions "$work/terrain.pd")
ir_v=$(instructions "$work/vanilla.pd")
ir_0=$(instructions "$work/none.pd")
per_t=$(echo "($ir_t - $ir_0) / ($count * 88200)" | bc -l)
per_v=$(echo "($ir_v - $ir_0) / ($count * 88200)" | bc -l)

many=$((4 * count))
for kind in terrain vanilla none; do patch $kind $many 60; mv "$work/$kind.pd" "$work/t-$kind.pd"; done
: > "$work/ratios"; : > "$work/ns_t"; : > "$work/ns_v"
r=0
while [ $r -lt "$rounds" ]; do
  a=$(seconds "$work/t-terrain.pd"); b=$(seconds "$work/t-vanilla.pd"); z=$(seconds "$work/t-none.pd")
  echo "($a - $z) / ($b - $z)" | bc -l >> "$work/ratios"
  echo "($a - $z) * 1000000000 / ($many * 2646000)" | bc -l >> "$work/ns_t"
  echo "($b - $z) * 1000000000 / ($many * 2646000)" | bc -l >> "$work/ns_v"
  r=$((r + 1))
done
printf '%-8s %-20s %-20s %9s %9s %7s %9s %9s %7s\n' copy ours peer 'Ir ours' 'Ir peer' ratio 'ns ours' 'ns peer' ratio
printf '%-8s %-20s %-20s %9.2f %9.2f %7.2f %9.2f %9.2f %7.2f\n' $copy 'terrain~ in Pd 0.55' 'tabread~ x2 mixed' \
  "$per_t" "$per_v" "$(echo "$per_t / $per_v" | bc -l)" \
  "$(median < "$work/ns_t")" "$(median < "$work/ns_v")" "$(median < "$work/ratios")"
