#!/bin/sh
# Our objects against their peers, side by side in one run: callgrind
# instructions per sample of each Callgrind benchmark (counted inside
# bench::counted*), and the paired wall-time ratio, median of 9 rounds in
# which ours and the peer run back to back. Both copies of the perform
# routines: the one the CPU runs (x86-64-v3 where it can) and the baseline
# one (ZEMBRATI_BENCH_BASELINE=1).
# usage: bench/peers.sh [path/to/zembrati_bench] [pairs file] [rounds]
# The pairs file lists "ours peer" benchmark names without the BM_ prefix,
# one pair a line; `#` starts a comment.
set -e
bench=${1:-build/bench/zembrati_bench}
pairs=${2:-$(dirname "$0")/peers.txt}
rounds=${3:-9}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/counting.sh"

# Instructions per sample of BM_Callgrind<name>, or of BM_<name> when that is a Callgrind one already.
count() { counted_per_sample "$bench" "^BM_Callgrind$1(/|\$)" "$work/$2"; }

# Nanoseconds per sample of BM_<name>, one short run.
seconds() {
    "$bench" --benchmark_filter="^BM_$1\$" --benchmark_min_time=0.2 --benchmark_format=csv 2>/dev/null | awk -F, '
        /^name,/ { for (i = 1; i <= NF; ++i) if ($i == "\"per_sample\"") column = i; next }
        column && $column != "" { printf "%.6g\n", $column * 1e9 }'
}

printf '%-8s %-28s %-28s %9s %9s %7s %9s %9s %7s\n' copy ours peer 'Ir ours' 'Ir peer' ratio 'ns ours' 'ns peer' ratio
for copy in v3 baseline; do
    if [ $copy = baseline ]; then export ZEMBRATI_BENCH_BASELINE=1; else unset ZEMBRATI_BENCH_BASELINE; fi
    grep -v '^ *#' "$pairs" | while read -r ours peer; do
        [ -n "$ours" ] || continue
        count "$ours" ours >"$work/ir_ours" &
        count "$peer" peer >"$work/ir_peer"
        wait
        : >"$work/t_ours"; : >"$work/t_peer"; : >"$work/ratios"
        r=0
        while [ $r -lt "$rounds" ]; do
            a=$(seconds "$ours"); b=$(seconds "$peer")
            echo "$a" >>"$work/t_ours"; echo "$b" >>"$work/t_peer"
            awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f\n", a / b }' >>"$work/ratios"
            r=$((r + 1))
        done
        awk -v copy=$copy -v ours="$ours" -v peer="$peer" -v io="$(cat "$work/ir_ours")" -v ip="$(cat "$work/ir_peer")" \
            -v to="$(median <"$work/t_ours")" -v tp="$(median <"$work/t_peer")" -v tr="$(median <"$work/ratios")" \
            'BEGIN { printf "%-8s %-28s %-28s %9.2f %9.2f %7.2f %9.2f %9.2f %7.2f\n", copy, ours, peer, io, ip, io / ip, to, tp, tr }'
    done
done
