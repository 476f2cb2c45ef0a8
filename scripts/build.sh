#!/usr/bin/env bash
# Configures and builds into a build folder.
# Usage: scripts/build.sh <build-dir> [cmake options...]
# DOVOD_JOBS limits the parallel jobs (default: all processors).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
cmake -S "$root" -B "$dir" "$@" >/dev/null
cmake --build "$dir" --parallel "${DOVOD_JOBS:-$(nproc)}"
