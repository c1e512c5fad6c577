#!/usr/bin/env bash
# Runs each benchmark program in our engine and in SWI-Prolog, in the same run, and prints both
# times and their ratio (ours / SWI; below 1 means faster), then the geometric mean of the ratios.
# The last column is our longest heap collection pause in the program's runs (wall time).
# Installs SWI-Prolog when missing. Arguments name a subset of the programs (`run.sh nrev tak`).
# A program that fails, or takes longer than BENCH_TIMEOUT seconds in our engine, is reported as
# such and left out of the mean.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
TIMEOUT=${BENCH_TIMEOUT:-300}
command -v swipl >/dev/null || { sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo; $sudo apt-get install -y -qq swi-prolog-nox >/dev/null; }
cmake --build "$BUILD" --target prolog_run -j2 >/dev/null
if [ $# -gt 0 ]; then
    programs=()
    for name in "$@"; do programs+=("bench/programs/$name.pl"); done
else
    programs=(bench/programs/*.pl)
fi
printf '%-14s %10s %10s %8s %10s\n' program ours swi ratio gc-pause
stats=$(mktemp)
trap 'rm -f "$stats"' EXIT
logSum=0
counted=0
for f in "${programs[@]}"; do
    name=$(basename "$f" .pl)
    swi=$(swipl -q -g "consult('$f'), findall(T, (between(1,3,_), statistics(cputime,T0), run, statistics(cputime,T1), T is T1-T0), Ts), min_list(Ts, M), format('~4f~n', [M])" -t halt 2>/dev/null)
    status=0
    ours=$(timeout "$TIMEOUT" "$BUILD/bench/prolog_run" -v "$f" 3 2>"$stats") || status=$?
    if [ "$status" -ne 0 ]; then
        if [ "$status" -eq 124 ]; then verdict="> ${TIMEOUT}s"; else verdict="failed"; fi
        printf '%-14s %10s %10s %8s\n' "$name" "$verdict" "$swi" "-"
        [ "$status" -ne 124 ] && sed 's/^/    /' "$stats" >&2
        continue
    fi
    # A time below the clock's resolution has no ratio worth taking.
    if [ "$(echo "$ours <= 0 || $swi <= 0" | bc -l)" -eq 1 ]; then
        printf '%-14s %10s %10s %8s\n' "$name" "$ours" "$swi" "-"
        continue
    fi
    ratio=$(echo "$ours / $swi" | bc -l)
    pause=$(awk '/longest pause/ { print $(NF - 1) }' "$stats")
    printf '%-14s %10s %10s %8.2f %10s\n' "$name" "$ours" "$swi" "$ratio" "$pause"
    logSum=$(echo "$logSum + l($ratio)" | bc -l)
    counted=$((counted + 1))
done
if [ "$counted" -gt 0 ]; then
    printf '%-14s %10s %10s %8.2f\n' "geomean" "" "" "$(echo "e($logSum / $counted)" | bc -l)"
fi
