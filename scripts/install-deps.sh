#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and only those that are missing,
# so that a second run is quick.
set -euo pipefail

packages=(
  build-essential cmake
  libboost1.81-dev libboost-json1.81-dev
  libgtest-dev libgmock-dev
)
# The formatter the tree is laid out with (Debian's: other versions differ in details).
if [ "${WITH_FORMAT:-0}" = 1 ]; then
  packages+=(clang-format)
fi
if [ "${WITH_FUZZ:-0}" = 1 ]; then
  packages+=(clang libclang-rt-14-dev)
fi
# The playground page: its build (`make playground`) needs Node.js and npm, its browser tests
# (`make test`) Chromium as well. Node.js may have come from elsewhere than Debian, with npm inside
# it: a command that is there counts as installed.
if [ "${WITH_PLAYGROUND:-0}" = 1 ] || [ "${WITH_BROWSER:-0}" = 1 ]; then
  command -v node >/dev/null 2>&1 || packages+=(nodejs)
  command -v npm >/dev/null 2>&1 || packages+=(npm)
fi
# The package's test (`make test`): lintian, the units' checker and socket tools of systemd (which
# need not run), network namespaces, and a client to talk to the installed service.
if [ "${WITH_PACKAGE:-0}" = 1 ]; then
  packages+=(lintian systemd iproute2 curl)
fi
if [ "${WITH_BROWSER:-0}" = 1 ]; then
  [ -x /usr/lib/chromium/chromium ] || [ -x /usr/bin/chromium ] || packages+=(chromium)
fi
# The engine built for WebAssembly (`make wasm`): Debian's Emscripten, whose JavaScript optimizer
# needs acorn, and Node.js to run the result.
if [ "${WITH_WASM:-0}" = 1 ]; then
  packages+=(emscripten node-acorn)
  command -v node >/dev/null 2>&1 || packages+=(nodejs)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
