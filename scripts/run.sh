#!/usr/bin/env bash
# Main job: installs what is missing, builds the library and the tool
# (Release, no tests) in build-release/, runs the self-test and hashes a file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$root/build-release" -DCMAKE_BUILD_TYPE=Release -DDOVOD_BUILD_TESTS=OFF
"$root/build-release/tools/dovod/dovod" selftest
"$root/build-release/tools/dovod/dovod" sm3 "$root/README.md"
