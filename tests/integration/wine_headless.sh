#!/bin/sh
# The Windows headless program under Wine, standing where the integration
# tests start the headless program (configure a Linux tree with
# -DQELVARN_HEADLESS_PROGRAM=<this script>). Its standard streams and
# environment pass through. QELVARN_WINDOWS_TREE names the Windows build
# tree; its Wine prefix is used.
tree="${QELVARN_WINDOWS_TREE:?set QELVARN_WINDOWS_TREE to the Windows build tree}"
exec "$(dirname "$0")/../../cmake/wine-run.sh" "$tree/wine-prefix" \
  "$tree/src/programs/qelvarn-headless.exe" "$@"
