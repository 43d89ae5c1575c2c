#!/bin/sh
# Fuzzes every class (or those named) for SECONDS each, JOBS at a time, and
# minimises each input that fails into tests/fuzz/regressions/<class>/,
# which the test suite replays from then on.
#   tools/fuzz.sh run BUILD SECONDS JOBS [CLASS...]
#       BUILD holds zembrati-fuzz (cmake -S tests/fuzz, with clang). Each
#       class's corpus grows in BUILD/corpus/<class> from its seeds; its log
#       is BUILD/logs/<class>.log. Exits 1 when anything was found.
#   tools/fuzz.sh coverage COVERAGE-BUILD CORPORA
#       Replays every input in CORPORA/<class>/ through the replayer of a
#       coverage build (-DZEMBRATI_FUZZ_COVERAGE=ON) and reports the line
#       coverage of the library's own code (src/).
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
fuzz_dir="$root/tests/fuzz"

classes() {
    if [ $# -gt 0 ]; then printf '%s\n' "$@"; else ls "$fuzz_dir/corpus"; fi
}

fuzz_one() {  # BUILD SECONDS CLASS
    build=$1 seconds=$2 class=$3
    mkdir -p "$build/corpus/$class" "$build/found/$class" "$build/logs"
    set -- "$build/corpus/$class" "$fuzz_dir/corpus/$class"
    [ -d "$fuzz_dir/regressions/$class" ] && set -- "$@" "$fuzz_dir/regressions/$class"
    if ZEMBRATI_FUZZ_CLASS="$class" "$build/zembrati-fuzz" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=4096 -malloc_limit_mb=16384 -print_final_stats=1 -artifact_prefix="$build/found/$class/" "$@" \
        >"$build/logs/$class.log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$class.log")
        echo "$class: $runs inputs, nothing found"
    else
        echo "$class: FOUND something, see $build/logs/$class.log"
    fi
}

case "$1" in
one)
    fuzz_one "$2" "$3" "$4"
    ;;
run)
    build=$2 seconds=$3 jobs=$4
    shift 4
    classes "$@" | xargs -P "$jobs" -I{} "$0" one "$build" "$seconds" {}
    found=0
    for class in $(classes "$@"); do
        for input in "$build/found/$class"/*; do
            [ -f "$input" ] || continue
            found=1
            mkdir -p "$fuzz_dir/regressions/$class"
            out="$fuzz_dir/regressions/$class/$(basename "$input")"
            ZEMBRATI_FUZZ_CLASS="$class" "$build/zembrati-fuzz" -minimize_crash=1 -max_total_time=60 \
                -timeout=10 -rss_limit_mb=4096 -malloc_limit_mb=16384 -exact_artifact_path="$out" "$input" \
                >"$build/logs/$class.minimise.log" 2>&1 || true
            [ -f "$out" ] || cp "$input" "$out"
            echo "$class: failing input minimised into ${out#$root/}"
        done
    done
    [ "$found" = 0 ] || { echo "commit the regressions above with their fixes"; exit 1; }
    ;;
coverage)
    build=$2 corpora=$3
    rm -f "$build"/profiles/*.profraw
    mkdir -p "$build/profiles"
    for dir in "$corpora"/*/; do
        class=$(basename "$dir")
        LLVM_PROFILE_FILE="$build/profiles/$class-%p.profraw" \
            "$build/zembrati-fuzz-replay" "$class" "$dir" >/dev/null
    done
    llvm-profdata-14 merge -sparse "$build"/profiles/*.profraw -o "$build/fuzz.profdata"
    llvm-cov-14 report "$build/zembrati-fuzz-replay" -instr-profile="$build/fuzz.profdata" \
        "$root/src" | tee "$build/coverage.txt" | tail -1
    echo "per file: $build/coverage.txt"
    ;;
*)
    sed -n '2,14p' "$0" >&2
    exit 2
    ;;
esac
