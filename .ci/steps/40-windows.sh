#!/usr/bin/env bash
# The Windows leg: cross build with mingw-w64, the test suite under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/scripts/windows.sh" "$root/build-win"
