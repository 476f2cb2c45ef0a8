#!/usr/bin/env bash
# The Debian packages: built with CPack, checked unpacked into a temporary
# folder (files, dependencies, a simulated apt install, the examples built
# against them through CMake and pkg-config). Nothing is installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/scripts/debian.sh" "$root/build-deb"
