#!/usr/bin/env bash
# The Debian package on this machine, as far as a machine without a running systemd allows:
#   - lintian has nothing to say about it beyond the tags its overrides justify;
#   - it installs with dpkg, and systemd-analyze accepts every unit it installs;
#   - the installed service answers in a network namespace of its own;
#   - the seats of a class work as their units set them up: two services, each in a network
#     namespace of the test's own and on port 8000 there, each reached on its own port of a third
#     namespace through systemd-socket-proxyd started by systemd-socket-activate (the commands
#     and ports taken from the installed units), each holding its own program, reached through
#     the links of the class page that prolog-service-class writes.
# Installing and namespaces need root: without it the test says so and skips them (under CI it
# fails instead). A package that was not installed before is purged again at the end.
#
#   bash packaging/test/package_test.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: package_test.sh BUILD_DIR}
shopt -s nullglob
debs=("$build"/prolog-service_*.deb)
[ ${#debs[@]} -eq 1 ] || { echo "package_test: expected one package in $build, found ${#debs[@]}: run make package"; exit 1; }
deb=${debs[0]}

passed=0
failed=0
check() { # check DESCRIPTION COMMAND...: runs COMMAND, counts it
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "ok - $what"
    else
        failed=$((failed + 1))
        echo "not ok - $what"
    fi
}
finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
skip() {
    if [ "${CI:-}" = true ]; then
        echo "not ok - $1 (CI must run this)"
        failed=$((failed + 1))
    else
        echo "SKIP: $1"
    fi
    finish
    exit
}

# Lintian: errors, warnings, and informational and pedantic tags too, all fail.
lintian_clean() {
    local output status=0
    output=$(lintian --info --pedantic --fail-on error,warning,info,pedantic "$deb" 2>&1) || status=$?
    output=$(grep -v '^running with root privileges' <<<"$output" || true)
    if [ "$status" -ne 0 ] || [ -n "$output" ]; then
        echo "$output"
        return 1
    fi
}
check "lintian finds nothing to report on $(basename "$deb")" lintian_clean

[ "$(id -u)" -eq 0 ] || skip "installing the package and network namespaces need root"
probe="pstest-probe-$$"
ip netns add "$probe" 2>/dev/null || skip "this machine cannot make network namespaces (ip netns add failed)"
ip netns delete "$probe"

ns="pstest-$$"
namespaces=("$ns-single" "$ns-front" "$ns-seat1" "$ns-seat2")
installed_before=false
dpkg-query -W -f='${Status}' prolog-service 2>/dev/null | grep -q "install ok installed" && installed_before=true
work=$(mktemp -d)
cleanup() {
    local name pids
    for name in "${namespaces[@]}"; do
        if ip netns list | grep -qw "$name"; then
            pids=$(ip netns pids "$name" || true)
            # shellcheck disable=SC2086 # one id per word
            [ -z "$pids" ] || kill $pids 2>/dev/null || true
            ip netns delete "$name" 2>/dev/null || true
        fi
    done
    [ "$installed_before" = true ] || dpkg --purge prolog-service >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

for name in "${namespaces[@]}"; do
    ip netns add "$name"
    ip -n "$name" link set lo up
done
in_ns() { local name=$1; shift; ip netns exec "$name" "$@"; }

check "dpkg installs the package" dpkg -i "$deb"
[ "$(dpkg-query -W -f='${Status}' prolog-service)" = "install ok installed" ] || { echo "the package is not installed"; finish; exit 1; }

units=/lib/systemd/system
# A template is checked through an instance; any word of systemd-analyze's is a failure, since it
# reports most faults as warnings with a success status.
verify() {
    local output
    if ! output=$(systemd-analyze verify "$@" 2>&1) || [ -n "$output" ]; then
        echo "$output"
        return 1
    fi
}
check "systemd-analyze accepts prolog-service.service" verify "$units/prolog-service.service"
check "systemd-analyze accepts the seat units (instance 8001)" verify prolog-service@8001.service prolog-service-proxy@8001.socket prolog-service-proxy@8001.service

# What the units run, as they say it.
unit_value() { sed -n "s/^$2=//p" "$units/$1"; }
service_command=$(unit_value prolog-service.service ExecStart)
seat_command=$(unit_value prolog-service@.service ExecStart)
proxy_command=$(unit_value prolog-service-proxy@.service ExecStart)
listen=$(unit_value prolog-service-proxy@.socket ListenStream)
check "the seat's unit runs the service in a network namespace of its own" grep -qx 'PrivateNetwork=yes' "$units/prolog-service@.service"
check "the proxy joins the seat's namespace" grep -qx 'JoinsNamespaceOf=prolog-service@%i.service' "$units/prolog-service-proxy@.service"
check "the socket listens on the seat's port" test "$listen" = "%i"

# Sends a request; prints the status, a blank, and the body.
http() { # http NAMESPACE METHOD URL [BODY]
    in_ns "$1" curl -sS --max-time 10 -o "$work/body" -w '%{http_code}' -X "$2" ${4+--data-binary "$4"} "$3" >"$work/status" || true
    printf '%s %s' "$(cat "$work/status")" "$(cat "$work/body")"
}
answers() { # answers EXPECTED NAMESPACE METHOD URL [BODY]
    local expected=$1 got
    shift
    got=$(http "$@")
    [ "$got" = "$expected" ] || { echo "    $2 $3: expected [$expected], got [$got]"; return 1; }
}
wait_for() { # wait_for NAMESPACE URL: until the service there answers
    local tries
    for tries in $(seq 100); do
        [ "$(http "$1" GET "$2/download" | cut -d' ' -f1)" = 200 ] && return 0
        sleep 0.1
    done
    echo "    nothing answers $2 in $1 after $tries tries"
    return 1
}

# One service, as prolog-service.service starts it, in a namespace of its own.
# shellcheck disable=SC2086 # the unit's command line, split as systemd splits this one
in_ns "$ns-single" $service_command >"$work/single.log" 2>&1 </dev/null &
single=http://127.0.0.1:8000
check "the installed service starts" wait_for "$ns-single" $single
check "it loads a program" answers "200 Código Prolog cargado exitosamente" "$ns-single" POST $single/load 'likes(ana, prolog).'
check "it answers a query" answers '200 {"results":[{"Who":"ana"}]}' "$ns-single" POST $single/query '{"query": "likes(Who, prolog)."}'
check "its start-up line is on the console" grep -qx 'Servidor iniciado en http://localhost:8000' "$work/single.log"

# The class page for two seats, and the seats it links to.
check "the playground page is installed" test -f /usr/share/prolog-service/playground/index.html -a -f /usr/share/prolog-service/playground/dist/playground.js -a -f /usr/share/prolog-service/playground/dist/engine.js
prolog-service-class 8001-8002 >"$work/class.html"
mapfile -t links < <(grep -o 'href="[^"]*"' "$work/class.html" | sed 's/^href="//; s/"$//')
check "the class page links to the installed page for each seat" test "${links[*]}" = "file:///usr/share/prolog-service/playground/index.html?server=http://localhost:8001 file:///usr/share/prolog-service/playground/index.html?server=http://localhost:8002"

seat=0
seat_urls=()
for link in "${links[@]}"; do
    seat=$((seat + 1))
    url=${link#*server=}
    port=${url##*:}
    seat_urls+=("$url")
    # prolog-service@PORT.service: the service in the seat's namespace.
    # shellcheck disable=SC2086
    in_ns "$ns-seat$seat" $seat_command >"$work/seat$seat.log" 2>&1 </dev/null &
    check "seat $seat's service starts" wait_for "$ns-seat$seat" http://127.0.0.1:8000
    # prolog-service-proxy@PORT.socket and .service: the socket in the front namespace, handed on
    # the first connection to systemd-socket-proxyd, which runs in the seat's namespace.
    # shellcheck disable=SC2086
    in_ns "$ns-front" systemd-socket-activate -l "${listen//%i/$port}" ip netns exec "$ns-seat$seat" $proxy_command >"$work/proxy$seat.log" 2>&1 </dev/null &
done
for seat in 1 2; do
    url=${seat_urls[seat - 1]}
    check "seat $seat answers on its own port ($url)" wait_for "$ns-front" "$url"
    check "seat $seat loads its own program" answers "200 Código Prolog cargado exitosamente" "$ns-front" POST "$url/load" "seat($seat)."
done
for seat in 1 2; do
    url=${seat_urls[seat - 1]}
    check "seat $seat holds its own program" answers "200 {\"results\":[{\"N\":$seat}]}" "$ns-front" POST "$url/query" '{"query": "seat(N)."}'
    check "seat $seat adds to its own program" answers "200 Hecho agregado correctamente" "$ns-front" POST "$url/add" "student(s$seat)."
    check "seat $seat downloads its own program" answers "200 seat($seat).
student(s$seat)." "$ns-front" GET "$url/download"
done
# A halt ends one seat's service only.
http "$ns-front" POST "${seat_urls[0]}/query" '{"query": "halt."}' >/dev/null 2>&1
check "seat 2 still answers after seat 1 halted" answers '200 {"results":[{"N":2}]}' "$ns-front" POST "${seat_urls[1]}/query" '{"query": "seat(N)."}'

finish
