#!/usr/bin/env bash
# Instructions counted by callgrind, which are the same from run to run whatever else the machine
# does: the cost of one logical inference of naive reverse (the loop's own cost subtracted), and
# the instructions of one run of some of bench/programs. Installs valgrind when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
command -v valgrind >/dev/null || { sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo; $sudo apt-get install -y -qq valgrind >/dev/null; }
cmake --build "$BUILD" --target prolog_run -j2 >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count() { # program file -> instructions
    valgrind --tool=callgrind --callgrind-out-file="$work/out" "$BUILD/bench/prolog_run" "$1" 1 2>&1 >/dev/null \
        | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
driver=bench/callgrind/nrev_driver.pl
{ cat "$driver"; echo 'run :- loop(20000).'; } >"$work/loop.pl"
{ cat "$driver"; echo 'run :- empty(20000).'; } >"$work/empty.pl"
loop=$(count "$work/loop.pl")
empty=$(count "$work/empty.pl")
printf '%-16s %14s\n' "nrev per LI" "$(echo "scale=1; ($loop - $empty) / 9920000" | bc)"
for name in ${PROGRAMS:-tak queens deriv metacall}; do
    printf '%-16s %14s\n' "$name" "$(count "bench/programs/$name.pl")"
done
