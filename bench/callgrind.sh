#!/bin/sh
# Instructions per sample of the fixed-work Callgrind benchmarks: one valgrind
# run for each, counting only inside bench::counted, divided by the samples
# the benchmark reports.
# usage: bench/callgrind.sh [path/to/zembrati_bench] [filter regex]
set -e
bench=${1:-build/bench/zembrati_bench}
filter=${2:-Callgrind}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for name in $("$bench" --benchmark_list_tests --benchmark_filter="$filter" | grep Callgrind | sed 's,/.*,,'); do
    valgrind --tool=callgrind --toggle-collect='bench::counted*' --callgrind-out-file="$work/out" \
        "$bench" --benchmark_filter="^$name/" --benchmark_format=csv >"$work/csv" 2>"$work/log"
    ir=$(sed -n 's/.*Collected : *//p' "$work/log")
    awk -F, -v name="$name" -v ir="$ir" '
        /^name,/ { for (i = 1; i <= NF; ++i) if ($i == "\"samples\"") column = i; next }
        column && $column > 0 { printf "%-40s %14.0f Ir %12.0f samples %9.2f Ir/sample\n", name, ir, $column, ir / $column }
        column && $column == "" { printf "%-40s skipped: %s\n", name, $10 }
    ' "$work/csv"
done
