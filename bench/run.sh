#!/usr/bin/env bash
# Runs each benchmark program in our engine, in SWI-Prolog and compiled to native code by GNU
# Prolog's gplc, in the same run, and prints the three times and the ratios ours / SWI and
# ours / gplc (below 1 means faster), then the geometric means of the ratios. The last column is
# our longest heap collection pause in the program's runs (wall time). Installs SWI-Prolog and GNU
# Prolog when missing. Arguments name a subset of the programs (`run.sh nrev tak`). A program that
# gplc cannot compile or run (one that uses a predicate GNU Prolog lacks) shows "-" there, one that
# runs longer than BENCH_GPLC_TIMEOUT seconds natively shows that bound; neither enters the mean.
# A program that fails, or takes longer than BENCH_TIMEOUT seconds in our engine, is reported as
# such and left out of the mean. Each time is the best of three runs in one process, and SWI-Prolog
# and our engine take BENCH_ROUNDS turns at that, one after the other, the best turn of each being
# kept: on a machine whose neighbours take its processors for seconds at a time, a single turn can
# be twice as slow as the next, and the two systems then see the same disturbances.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
TIMEOUT=${BENCH_TIMEOUT:-300}
ROUNDS=${BENCH_ROUNDS:-3}
# The three runs of a native program together; one that takes longer is shown as such.
GPLC_TIMEOUT=${BENCH_GPLC_TIMEOUT:-60}
sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
command -v swipl >/dev/null || $sudo apt-get install -y -qq swi-prolog-nox >/dev/null
command -v gplc >/dev/null || $sudo apt-get install -y -qq gprolog >/dev/null
cmake --build "$BUILD" --target prolog_run -j2 >/dev/null
if [ $# -gt 0 ]; then
    programs=()
    for name in "$@"; do programs+=("bench/programs/$name.pl"); done
else
    programs=(bench/programs/*.pl)
fi
printf '%-14s %10s %10s %10s %8s %8s %10s\n' program ours swi gplc ours/swi ours/gplc gc-pause
stats=$(mktemp)
native=$(mktemp -d)
trap 'rm -rf "$stats" "$stats.turn" "$native"' EXIT
# Whether time $1 is better than the best so far, $2 (none yet: empty).
better() { [ -z "$2" ] || [ "$(echo "$1 < $2" | bc -l)" -eq 1 ]; }
logSum=0
counted=0
gplcLogSum=0
gplcCounted=0
for f in "${programs[@]}"; do
    name=$(basename "$f" .pl)
    gplc="-"
    if gplc --no-top-level -o "$native/$name" "$f" bench/gplc_main.pl >/dev/null 2>&1; then
        # GNU Prolog's stacks have fixed sizes (in KiB, together under 2 GiB) and its global stack
        # is reclaimed only on backtracking: a deterministic loop that builds terms needs a large
        # global stack, a deep recursion that leaves choicepoints a large local one. The first
        # layout that runs the program is the one measured.
        for layout in "GLOBALSZ=1900000" "GLOBALSZ=1200000 LOCALSZ=300000 TRAILSZ=200000" "GLOBALSZ=300000 LOCALSZ=1200000 TRAILSZ=400000"; do
            gplcStatus=0
            gplc=$(env $layout timeout "$GPLC_TIMEOUT" "$native/$name" 2>/dev/null | tail -n 1) || gplcStatus=$?
            if [ "$gplcStatus" -eq 124 ]; then gplc="> ${GPLC_TIMEOUT}s"; break; fi
            if [[ "$gplc" =~ ^[0-9.]+$ ]]; then break; fi
            gplc="-"
        done
    fi
    status=0
    swi=""
    ours=""
    for ((round = 0; round < ROUNDS; round++)); do
        turn=$(swipl -q -g "consult('$f'), findall(T, (between(1,3,_), statistics(cputime,T0), run, statistics(cputime,T1), T is T1-T0), Ts), min_list(Ts, M), format('~4f~n', [M])" -t halt 2>/dev/null)
        if better "$turn" "$swi"; then swi=$turn; fi
        turn=$(timeout "$TIMEOUT" "$BUILD/bench/prolog_run" -v "$f" 3 2>"$stats.turn") || status=$?
        if [ "$status" -ne 0 ]; then
            mv "$stats.turn" "$stats"
            break
        fi
        if better "$turn" "$ours"; then
            ours=$turn
            mv "$stats.turn" "$stats"
        fi
    done
    if [ "$status" -ne 0 ]; then
        if [ "$status" -eq 124 ]; then verdict="> ${TIMEOUT}s"; else verdict="failed"; fi
        printf '%-14s %10s %10s %10s %8s\n' "$name" "$verdict" "$swi" "$gplc" "-"
        [ "$status" -ne 124 ] && sed 's/^/    /' "$stats" >&2
        continue
    fi
    # A time below the clock's resolution has no ratio worth taking.
    if [ "$(echo "$ours <= 0 || $swi <= 0" | bc -l)" -eq 1 ]; then
        printf '%-14s %10s %10s %10s %8s\n' "$name" "$ours" "$swi" "$gplc" "-"
        continue
    fi
    ratio=$(echo "$ours / $swi" | bc -l)
    pause=$(awk '/longest pause/ { print $(NF - 1) }' "$stats")
    gplcRatio="-"
    if [[ "$gplc" =~ ^[0-9.]+$ ]] && [ "$(echo "$gplc > 0" | bc -l)" -eq 1 ]; then
        gplcRatio=$(printf '%.2f' "$(echo "$ours / $gplc" | bc -l)")
        gplcLogSum=$(echo "$gplcLogSum + l($ours / $gplc)" | bc -l)
        gplcCounted=$((gplcCounted + 1))
    fi
    printf '%-14s %10s %10s %10s %8.2f %8s %10s\n' "$name" "$ours" "$swi" "$gplc" "$ratio" "$gplcRatio" "$pause"
    logSum=$(echo "$logSum + l($ratio)" | bc -l)
    counted=$((counted + 1))
done
if [ "$counted" -gt 0 ]; then
    gplcMean="-"
    [ "$gplcCounted" -gt 0 ] && gplcMean=$(printf '%.2f' "$(echo "e($gplcLogSum / $gplcCounted)" | bc -l)")
    printf '%-14s %10s %10s %10s %8.2f %8s\n' "geomean" "" "" "" "$(echo "e($logSum / $counted)" | bc -l)" "$gplcMean"
fi
