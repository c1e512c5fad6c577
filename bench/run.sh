#!/usr/bin/env bash
# Runs each benchmark program in our engine and in SWI-Prolog, in the same run, and prints both
# times and their ratio (ours / SWI; below 1 means faster). Installs SWI-Prolog when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
command -v swipl >/dev/null || { sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo; $sudo apt-get install -y -qq swi-prolog-nox >/dev/null; }
cmake --build "$BUILD" --target prolog_run -j2 >/dev/null
printf '%-10s %10s %10s %8s\n' program ours swi ratio
for f in bench/programs/*.pl; do
    name=$(basename "$f" .pl)
    ours=$("$BUILD/bench/prolog_run" "$f" 3)
    swi=$(swipl -q -g "consult('$f'), B = 1.0e9, findall(T, (between(1,3,_), statistics(cputime,T0), run, statistics(cputime,T1), T is T1-T0), Ts), min_list(Ts, M), format('~4f~n', [M])" -t halt 2>/dev/null)
    printf '%-10s %10s %10s %8.2f\n' "$name" "$ours" "$swi" "$(echo "$ours / $swi" | bc -l)"
done
