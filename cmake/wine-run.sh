#!/bin/sh
# Runs a Windows program under Wine's 64-bit loader: the build tree's own
# Wine prefix (made on first use, which takes a few seconds) unless
# WINEPREFIX names one, Wine's own messages off unless WINEDEBUG asks, and no
# offer to install Wine's .NET or HTML engines.
# Usage: wine-run.sh PREFIX_FOLDER PROGRAM [ARGS...]
set -eu
prefix_folder="$1"; shift
export WINEPREFIX="${WINEPREFIX:-$prefix_folder}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ -x /usr/lib/wine/wine64 ]; then exec /usr/lib/wine/wine64 "$@"; fi
exec wine64 "$@"
