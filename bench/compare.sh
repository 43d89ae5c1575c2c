#!/bin/sh
# The instruments against their yardsticks, as `make bench` reports them:
#   - instructions per sample (callgrind, inside bench::counted) of each
#     instrument's sounding note (bowed~'s also without its vibrato) in both
#     copies of its perform routines, and the baseline copy's count over the
#     x86-64-v3 copy's;
#   - plucked~, bowed~, brass~ and bowedbar~ against their compiled sketches
#     (bench/sketches.h): instructions, and paired time (the median of nine
#     rounds in which object and sketch take turns) in both copies;
#   - the worst block after a pluck (plucked~) or a strike (marimba~) over a
#     mean sounding block, in both copies.
# usage: bench/compare.sh [path/to/zembrati_bench] [parallel valgrind runs]
set -e
. "$(dirname "$0")/counting.sh"

# instructions per sample of one Callgrind benchmark: "name copy Ir/sample"
if [ "$1" = --count ]; then
    bench=$2 work=$3 name=$4 copy=$5
    export ZEMBRATI_BENCH_BASELINE=$copy
    echo "$name $copy $(counted_per_sample "$bench" "^$name/" "$work/$name.$copy")"
    exit
fi

bench=${1:-build/bench/zembrati_bench}
jobs=${2:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

instruments="Plucked Mandolin Flute Clarinet Brass Blotar Bowed BowedBar Marimba Vibraphone Agogo"
sketched="Plucked Bowed Brass BowedBar"
{
    for i in $instruments; do for c in 0 1; do echo "BM_${i}_CallgrindSounding $c"; done; done
    for i in $sketched; do echo "BM_${i}_CallgrindSketch 0"; done
    for c in 0 1; do echo "BM_Bowed_CallgrindNoVibrato $c"; done
} >"$work/list"
xargs -P "$jobs" -L 1 "$0" --count "$bench" "$work" <"$work/list" >"$work/counts"
ir() { awk -v n="$1" -v c="$2" '$1 == n && $2 == c { print $3 }' "$work/counts"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }  # a / b
copies() {  # label, benchmark: both copies' instructions and their ratio
    v3=$(ir "$2" 0)
    generic=$(ir "$2" 1)
    echo "| $1 | $v3 | $generic | $(ratio "$generic" "$v3") |"
}

# paired time and worst blocks, both copies, one benchmark process each
# (a CSV report holds one set of counters: one run for each kind)
for c in 0 1; do
    for kind in VsSketch WorstBlock; do
        ZEMBRATI_BENCH_BASELINE=$c "$bench" --benchmark_filter="_$kind" --benchmark_format=csv \
            2>/dev/null >"$work/$kind.$c.csv"
    done
done
counter() {  # benchmark name, copy, counter
    awk -F, -v n="$1" -v c="$3" '
        /^name,/ { for (i = 1; i <= NF; ++i) if ($i == "\"" c "\"") column = i; next }
        index($1, "\"" n "/") == 1 { printf "%.2f", $column }' "$work/${1##*_}.$2.csv"
}

echo "Instructions per sample, sounding (v3: the x86-64-v3 copy; generic: the baseline copy)"
echo
echo "| object | v3 | generic | generic / v3 |"
echo "|---|---:|---:|---:|"
for i in $instruments; do copies "$i" "BM_${i}_CallgrindSounding"; done
copies "Bowed, no vibrato" BM_Bowed_CallgrindNoVibrato
echo
echo "Against the compiled sketches: instructions per sample and paired time (ours / sketch)"
echo
echo "| object | sketch Ir | v3 Ir ratio | generic Ir ratio | v3 time ratio | generic time ratio | sketch ns/sample |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for i in $sketched; do
    s=$(ir "BM_${i}_CallgrindSketch" 0)
    v3=$(ir "BM_${i}_CallgrindSounding" 0)
    generic=$(ir "BM_${i}_CallgrindSounding" 1)
    echo "| $i | $s | $(ratio "$v3" "$s") | $(ratio "$generic" "$s") |" \
        "$(counter "BM_${i}_VsSketch" 0 ratio) | $(counter "BM_${i}_VsSketch" 1 ratio) |" \
        "$(counter "BM_${i}_VsSketch" 0 sketch_ns) |"
done
echo
echo "The worst block after the note starts, over a mean sounding block"
echo
echo "| object | v3 | generic |"
echo "|---|---:|---:|"
for i in Plucked Marimba; do
    echo "| $i | $(counter "BM_${i}_WorstBlock" 0 worst_block) | $(counter "BM_${i}_WorstBlock" 1 worst_block) |"
done
