# Sourced by the bench scripts: callgrind's counts and the median, read the
# same way by each of them.

# counted_per_sample BENCH FILTER OUT: the instructions run inside
# bench::counted* per sample (the benchmark's "samples" counter) of the
# Callgrind benchmark of BENCH that FILTER selects; callgrind's files are
# kept as OUT.out, OUT.csv and OUT.log.
counted_per_sample() {
    valgrind --tool=callgrind --toggle-collect='bench::counted*' --callgrind-out-file="$3.out" \
        "$1" --benchmark_filter="$2" --benchmark_format=csv >"$3.csv" 2>"$3.log"
    ir=$(sed -n 's/.*Collected : *//p' "$3.log")
    awk -F, -v ir="$ir" '
        /^name,/ { for (i = 1; i <= NF; ++i) if ($i == "\"samples\"") column = i; next }
        column && $column > 0 { printf "%.2f\n", ir / $column }' "$3.csv"
}

# pd_instructions PD FOLDER PATCH OUT: every instruction the Pd binary PD
# runs for PATCH in batch mode, with the library from FOLDER; callgrind's
# file is OUT.
pd_instructions() {
    valgrind --tool=callgrind --callgrind-out-file="$4" "$1" -nogui -noaudio -nomidi -nrt -batch \
        -noprefs -nostdpath -path "$2" -lib zembrati "$3" >/dev/null 2>&1
    callgrind_annotate "$4" 2>/dev/null | sed -n 's/^ *\([0-9,]*\) .*PROGRAM TOTALS.*/\1/p' | tr -d ,
}

# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
