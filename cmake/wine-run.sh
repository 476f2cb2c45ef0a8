#!/usr/bin/env bash
# Runs a Windows program under Wine, headless, with a private prefix.
# Used by CTest (and test discovery) as the cross-compiling emulator.
#   DOVOD_WINEPREFIX  the prefix (default: wineprefix/ in the current build
#                     folder, found from CMakeCache.txt upwards)
set -euo pipefail

prefix=${DOVOD_WINEPREFIX:-}
if [ -z "$prefix" ]; then
  dir=$PWD
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ -f "$dir/CMakeCache.txt" ] || { echo "wine-run: no build folder above $PWD" >&2; exit 2; }
  prefix=$dir/wineprefix
fi

# wine64 alone installs its loader and server below /usr/lib/wine.
wine=$(command -v wine || command -v /usr/lib/wine/wine64 || true)
wineserver=$(command -v wineserver || command -v /usr/lib/wine/wineserver64 || true)
[ -n "$wine" ] && [ -n "$wineserver" ] || { echo "wine-run: wine is not installed" >&2; exit 2; }

export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
# No desktop, no sound, no display needed.
unset DISPLAY WAYLAND_DISPLAY

# The first run creates the prefix; parallel tests must not race on it.
if [ ! -f "$prefix/.dovod-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -f "$prefix/.dovod-ready" ]; then
    "$wine" wineboot --init >/dev/null 2>&1 || true
    "$wineserver" -w   # the registry is on disk once the server has gone
    [ -f "$prefix/system.reg" ] || { echo "wine-run: could not create $prefix" >&2; exit 2; }
    touch "$prefix/.dovod-ready"
  fi
  flock -u 9
  exec 9>&-
fi

# Wine's server and its helper processes (services, plug and play, ...)
# outlive the program and inherit its standard streams; CTest would wait for
# them to close. Start them here, on /dev/null, and keep them a few seconds
# between programs. (With a server running this costs a few milliseconds.)
"$wineserver" -p5 </dev/null >/dev/null 2>&1 || true
"$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
exec "$wine" "$@"
