#!/usr/bin/env bash
# Requests per second through HTTP: the service started on its port 8000, then wrk with 10 kept-alive
# connections, twice each, for a trivial download and for the trivial query true., in the same run
# (the download is the peer: it measures the HTTP path with no interpreter behind it). Installs wrk
# when missing. Usage: bench/http.sh [SECONDS per run, default 10].
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
SECONDS_PER_RUN=${1:-10}
command -v wrk >/dev/null || { sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo; $sudo apt-get install -y -qq wrk >/dev/null; }
cmake --build "$BUILD" --target prolog_service -j2 >/dev/null
"$BUILD/prolog_service" >/dev/null &
service=$!
trap 'kill $service 2>/dev/null; wait $service 2>/dev/null || true' EXIT
for attempt in $(seq 50); do
    curl -s -o /dev/null -X OPTIONS http://127.0.0.1:8000/query && break
    sleep 0.1
done
rate() { wrk -t2 -c10 -d"${SECONDS_PER_RUN}s" "$@" | awk '/Requests\/sec/ { print $2 }'; }
for run in 1 2; do
    download=$(rate http://127.0.0.1:8000/download)
    query=$(rate -s bench/query.lua http://127.0.0.1:8000/query)
    printf 'run %d: download %10s/s   query true. %10s/s\n' "$run" "$download" "$query"
done
