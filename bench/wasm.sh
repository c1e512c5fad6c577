#!/usr/bin/env bash
# The engine's WebAssembly build under Node.js beside the native build and SWI-Prolog, in the same
# run: each program's best user CPU time of three runs in each, and the ratios. By default naive
# reverse, the queens and symbolic differentiation; arguments name other programs of
# bench/programs (`wasm.sh tak`). Needs `make build` and `make wasm`; installs SWI-Prolog when
# missing.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
BUILD_WASM=${BUILD_WASM:-build-wasm}
command -v swipl >/dev/null || { sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo; $sudo apt-get install -y -qq swi-prolog-nox >/dev/null; }
cmake --build "$BUILD" --target prolog_run -j2 >/dev/null
export PROLOG_ENGINE_JS="$PWD/$BUILD_WASM/src/wasm/prolog-engine.js"
names=("$@")
[ ${#names[@]} -eq 0 ] && names=(nrev queens deriv)
printf '%-10s %9s %9s %9s %11s %11s\n' program wasm native swi wasm/native wasm/swi
for name in "${names[@]}"; do
    f="bench/programs/$name.pl"
    native=$("$BUILD/bench/prolog_run" "$f" 3)
    wasm=$(node playground/bench/engine-run.mjs "$f" 3)
    swi=$(swipl -q -g "consult('$f'), findall(T, (between(1,3,_), statistics(cputime,T0), run, statistics(cputime,T1), T is T1-T0), Ts), min_list(Ts, M), format('~4f~n', [M])" -t halt 2>/dev/null)
    printf '%-10s %9s %9s %9s %11.2f %11.2f\n' "$name" "$wasm" "$native" "$swi" "$(echo "$wasm / $native" | bc -l)" "$(echo "$wasm / $swi" | bc -l)"
done
