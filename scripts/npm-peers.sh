#!/usr/bin/env bash
# Installs the npm packages the interoperability tests use as peers
# (sm-crypto, at a fixed version) into <build-dir>/npm, where the test
# finds them; without node and npm it says so and leaves the test to be
# skipped. Usage: scripts/npm-peers.sh <build-dir>
set -euo pipefail
dir=$1/npm
packages=(sm-crypto@0.5.8)
if ! command -v npm >/dev/null || ! command -v node >/dev/null; then
  echo "npm-peers: node or npm not found: the sm-crypto interoperability test will be skipped"
  exit 0
fi
if [ -f "$dir/node_modules/sm-crypto/package.json" ] &&
   [ "$(node -p "require('$dir/node_modules/sm-crypto/package.json').version")" = "${packages[0]#*@}" ]; then
  exit 0
fi
mkdir -p "$dir"
if ! timeout 300 npm install --prefix "$dir" --no-save --no-audit --no-fund --loglevel=error "${packages[@]}"; then
  echo "npm-peers: npm install failed: the sm-crypto interoperability test will be skipped"
fi
