#!/usr/bin/env bash
# Main job: installs what is missing, builds, runs the self-test and hashes a file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release
"$root/build/tools/dovod/dovod" selftest
"$root/build/tools/dovod/dovod" sm3 "$root/README.md"
