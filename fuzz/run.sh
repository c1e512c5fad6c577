#!/usr/bin/env bash
# Runs each fuzz target for a while on a working copy of its seed corpus (so the committed seeds
# never change), and says which targets found something. Usage:
#   fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
# Targets are the names under fuzz/corpus (program terms query json placement http); all by default.
# A finding is written to BUILD_DIR/fuzz-artifacts/TARGET/ and makes the script fail; keep it as
# fuzz/regressions/TARGET/NAME so that fuzz_regressions_test replays it from then on.
set -uo pipefail
cd "$(dirname "$0")/.."

build=${1:?build directory}
seconds=${2:?seconds per target}
shift 2
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(program terms query json placement http)

# Targets that also start from another's seeds: program texts are good terms to read too.
declare -A alsoSeededFrom=([terms]=program)
# Longest input per target: enough for real programs and requests, small enough to stay fast.
declare -A maxLength=([program]=4096 [terms]=4096 [query]=1024 [json]=2048 [placement]=4096 [http]=8192)

failed=()
for target in "${targets[@]}"; do
  binary="$build/fuzz/${target}_fuzzer"
  [ -x "$binary" ] || { echo "no fuzz target $binary" >&2; exit 2; }
  work="$build/fuzz-work/$target"
  artifacts="$build/fuzz-artifacts/$target"
  mkdir -p "$work" "$artifacts"
  cp -n fuzz/corpus/"$target"/* "$work"/ 2>/dev/null || true
  if [ -n "${alsoSeededFrom[$target]:-}" ]; then
    for seed in fuzz/corpus/"${alsoSeededFrom[$target]}"/*; do
      cp -n "$seed" "$work/${alsoSeededFrom[$target]}_$(basename "$seed")"
    done
  fi
  # Fixed findings join the seeds; open ones (suffix .open) would stop the run at once.
  for kept in fuzz/regressions/"$target"/*; do
    [ -f "$kept" ] && [ "${kept%.open}" = "$kept" ] && cp -n "$kept" "$work"/
  done
  # Programs write to standard output; that is noise here (-close_fd_mask=1), while reports go
  # to standard error.
  echo "== $target: ${seconds}s"
  "$binary" "$work" -max_total_time="$seconds" -max_len="${maxLength[$target]:-4096}" -rss_limit_mb=4096 \
    -timeout=10 -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$artifacts/" 2>"$build/fuzz-$target.log"
  status=$?
  grep -E "^(#[0-9]+ +DONE|stat::number_of_executed_units|stat::peak_rss_mb|Done [0-9]+ runs)" "$build/fuzz-$target.log" || true
  if [ $status -ne 0 ]; then
    echo "   FINDING ($target, exit $status): see $build/fuzz-$target.log and $artifacts/"
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}"
  exit 1
fi
echo "fuzzing found nothing in: ${targets[*]}"
