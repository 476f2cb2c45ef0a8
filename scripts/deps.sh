#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need, when missing.
# Usage: scripts/deps.sh [extra packages...]
set -euo pipefail
# botan, libbotan-2-dev and libgcrypt20-dev: peers of the interoperability
# tests (tests/cli_interop/).
packages=(build-essential cmake pkg-config libssl-dev openssl python3 libgtest-dev libgmock-dev libbenchmark-dev valgrind
          botan libbotan-2-dev libgcrypt20-dev "$@")
# One installation at a time (CI runs steps side by side): apt and dpkg
# refuse to run twice at once. A second caller waits, then finds what the
# first installed.
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
exec 9>>"${TMPDIR:-/tmp}/dovod-deps-$(id -u).lock"
flock 9
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
# (The lock stays with this script: apt and what it starts do not inherit it.)
"${sudo[@]}" apt-get update -qq 9>&-
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" 9>&-
