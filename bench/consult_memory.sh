#!/usr/bin/env bash
# Peak memory of loading a large table of facts, in our engine and in SWI-Prolog, in the same run:
# writes a program of FACTS facts (default one million) like `edge(n1, n7920, 1).` to a temporary
# directory, then loads it in each and prints the peak resident size, the time, and their ratios
# (ours / SWI). "load" only consults the file; "load+lookup" also calls the table once by its
# first argument, which makes both systems build their index on it.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
FACTS=${FACTS:-1000000}
command -v swipl >/dev/null || { sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo; $sudo apt-get install -y -qq swi-prolog-nox >/dev/null; }
cmake --build "$BUILD" --target prolog_run -j2 >/dev/null

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
awk -v n="$FACTS" 'BEGIN { for (i = 1; i <= n; i++) printf "edge(n%d, n%d, %d).\n", i, (i * 7919) % n + 1, i % 100 }' >"$dir/facts.pl"
probe=$((FACTS / 2))
{ cat "$dir/facts.pl"; echo "run."; } >"$dir/load.pl"
{ cat "$dir/facts.pl"; echo "run :- edge(n$probe, X, _), X \\== none."; } >"$dir/lookup.pl"
echo "$FACTS facts, $(($(wc -c <"$dir/facts.pl") / 1048576)) MiB of text"

# Prints "peak-KiB seconds" of a command.
measure() {
    /usr/bin/time -f '%M %e' -o "$dir/time" "$@" >/dev/null
    cat "$dir/time"
}

printf '%-12s %10s %10s %7s %8s %8s %7s\n' case ours-MiB swi-MiB ratio ours-s swi-s ratio
for mode in load lookup; do
    read -r ourKb ourS < <(measure "$BUILD/bench/prolog_run" "$dir/$mode.pl" 1)
    read -r swiKb swiS < <(measure swipl -q -g "consult('$dir/$mode.pl'), run" -t halt)
    name=$([ "$mode" = load ] && echo load || echo load+lookup)
    printf '%-12s %10d %10d %7.2f %8.2f %8.2f %7.2f\n' "$name" $((ourKb / 1024)) $((swiKb / 1024)) \
        "$(echo "$ourKb / $swiKb" | bc -l)" "$ourS" "$swiS" "$(echo "$ourS / $swiS" | bc -l)"
done
