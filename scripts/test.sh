#!/usr/bin/env bash
# Installs what is missing, builds (warnings are errors) and runs the whole
# test suite in build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOVOD_WERROR=ON
cd "$root/build"
ctest --output-on-failure --parallel "${DOVOD_JOBS:-$(nproc)}"
