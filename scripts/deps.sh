#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, when missing.
# Usage: scripts/deps.sh [extra packages...]
set -euo pipefail
# botan, libbotan-2-dev and libgcrypt20-dev: peers of the interoperability
# tests (tests/cli_interop/).
packages=(build-essential cmake pkg-config libssl-dev openssl python3 libgtest-dev libgmock-dev libbenchmark-dev valgrind
          botan libbotan-2-dev libgcrypt20-dev "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
