#!/bin/sh
# qelvarn.exe started where no WebView2 runtime exists (Wine): it ends with
# code 1 and shows the French message naming the cause, read here from
# standard error (QELVARN_TEST_NO_MESSAGE_BOX replaces the box), and nothing
# else goes to standard error. Twice: with the SDK's loader beside the
# program (the runtime is missing) and without it (the loader is missing).
# Usage: no_runtime.sh QELVARN_EXE WORK_DIR EMULATOR...
set -u
exe="$1"; work="$2"; shift 2
rm -rf "$work"
mkdir -p "$work/with-loader" "$work/without-loader" "$work/appdata"
cp "$exe" "$(dirname "$exe")/WebView2Loader.dll" "$work/with-loader/"
cp "$exe" "$work/without-loader/"

# Wine plays Windows 7 unless told otherwise; the program runs on Windows 10
# and later (an older one is told so instead of being sent to the runtime).
"$@" reg add 'HKCU\Software\Wine\AppDefaults\qelvarn.exe' /v Version /d win10 /f </dev/null >/dev/null 2>&1

status=0
for case in with-loader without-loader; do
  dir="$work/$case"
  case "$case" in
    with-loader) want="Qelvarn ne peut pas démarrer : le runtime Microsoft Edge WebView2 est introuvable." ;;
    *) want="Qelvarn ne peut pas démarrer : le fichier WebView2Loader.dll manque dans le dossier de Qelvarn ou ne peut pas être chargé." ;;
  esac
  QELVARN_TEST_NO_MESSAGE_BOX=1 NO_COLOR=1 XDG_CONFIG_HOME="$work/appdata" \
    "$@" "$dir/qelvarn.exe" </dev/null >"$dir/stdout" 2>"$dir/stderr"
  code=$?
  # The C runtime writes text with CR LF line ends.
  tr -d '\r' <"$dir/stderr" >"$dir/stderr.txt"
  if [ "$code" -ne 1 ]; then
    echo "$case: exit code $code, want 1" >&2
    status=1
  fi
  if ! head -n 1 "$dir/stderr.txt" | grep -qxF "$want"; then
    echo "$case: standard error does not start with the message; it holds:" >&2
    cat "$dir/stderr" >&2
    status=1
  fi
  lines=$(wc -l <"$dir/stderr.txt")
  if [ "$lines" -ne 3 ]; then
    echo "$case: standard error holds $lines lines, want the 3 of the message:" >&2
    cat "$dir/stderr" >&2
    status=1
  fi
  if ! grep -q "qelvarn starting" "$dir/stdout"; then
    echo "$case: no start-up log line on standard output" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "windows_no_runtime: both cases end with code 1 after the message"
exit "$status"
