#!/usr/bin/env bash
# The real window under Xvfb: the page loads from the embedded set, calls and
# events cross the bridge, the permission check refuses, a close request
# leaves the held room on the orchestrator and ends the process with 0.
# Also the real program: it opens its window and ends with 0 on a close
# request of the window system. Screenshots go to ARTIFACTS.
# Usage: run_window_test.sh PROBE QELVARN SCENARIO LEAVE_SERVER CLOSER ARTIFACTS
set -u
probe="$1"; program="$2"; scenario="$3"; leave_server="$4"; closer="$5"; artifacts="$6"
mkdir -p "$artifacts"
work="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- probe output"; cat "$work/probe.out" 2>/dev/null; echo "--- probe log"; tail -20 "$work/probe.err" 2>/dev/null; exit 1; }

for n in $(seq 90 140); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
  Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  xpid=$!
  sleep 0.5
  if kill -0 "$xpid" 2>/dev/null; then display=":$n"; pids+=("$xpid"); break; fi
done
[ -n "${display:-}" ] || fail "no free display for Xvfb"
export DISPLAY="$display" XDG_CONFIG_HOME="$work/config" NO_COLOR=1
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

# Keeps a capture of the whole screen once the window shows a settled
# picture: the first frames of a new window can be black or half drawn, so
# it captures again (as the window flows poll theirs) until two captures
# 0.3 s apart agree and are not black, for up to 15 s, then keeps the last.
capture() {
  local last="" now
  for _ in $(seq 50); do
    import -silent -window root "$1" 2>/dev/null || { echo "screenshot failed"; return; }
    now="$(convert "$1" -format '%[fx:maxima>0.1] %#' info: 2>/dev/null)"
    [ "${now%% *}" = 1 ] && [ "$now" = "$last" ] && return
    last="$now"
    sleep 0.3
  done
  echo "the screen did not settle: $1"
}

python3 "$leave_server" "$work/requests" > "$work/port" &
pids+=("$!")
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port="$(head -1 "$work/port")"
[ -n "$port" ] || fail "the local orchestrator did not start"
room="0f8b7a34-2c1d-4e5f-9a6b-7c8d9e0f1a2b"
# The page checks for updates at start; keep that on the local server too.
export QELVARN_UPDATE_ENDPOINT="http://127.0.0.1:$port/latest.json"

# 1. The harness: page, calls, events, permission check, close with a room.
QELVARN_ORCHESTRATOR_URL="http://127.0.0.1:$port" timeout 60 "$probe" "$scenario" "$room" \
  > "$work/probe.out" 2> "$work/probe.err" &
ppid=$!
for _ in $(seq 300); do grep -q '"k":"ready"' "$work/probe.out" 2>/dev/null && break; sleep 0.1; done
grep -q '"k":"ready"' "$work/probe.out" || fail "the scenario did not get ready"
capture "$artifacts/window.png"
wait "$ppid"; code=$?
[ "$code" -eq 0 ] || fail "the harness ended with $code"

expect() { grep -qF "$1" "$work/probe.out" || fail "missing: $1"; }
expect 'PROBE {"k":"bridge","v":true}'
expect 'PROBE {"k":"title","v":"Qelvarn"}'
expect 'PROBE {"k":"default_url","v":"https://orch.qelvarn.cloud"}'
expect "PROBE {\"k\":\"url\",\"v\":\"http://127.0.0.1:$port\"}"
expect 'PROBE {"k":"acl","v":"Command plugin:window|maximize not allowed by ACL"}'
expect 'PROBE {"k":"not_found","v":"Command Login not found"}'
expect 'PROBE {"k":"event","v":{"event":"probe:ping","same_id":true,"payload":{"n":1}}}'
grep -qF '"k":"error"' "$work/probe.out" && fail "the scenario failed"
grep -qxF "DELETE /v1/rooms/$room" "$work/requests" || fail "no DELETE of the held room"
grep -q "leave_room accepted" "$work/probe.err" "$work/probe.out" || fail "no leave_room accepted line"

# 2. The real program: its window opens; a close request of the window system
#    ends it with 0 (no room held, no request).
: > "$work/requests"
QELVARN_ORCHESTRATOR_URL="http://127.0.0.1:$port" timeout 60 "$program" > "$work/program.out" 2>&1 &
qpid=$!
for _ in $(seq 300); do grep -q "DPI compensation applied" "$work/program.out" && break; sleep 0.1; done
grep -q "DPI compensation applied" "$work/program.out" || fail "the program did not finish its setup"
capture "$artifacts/program.png"
# The window carries its icon (blank, 256 x 256) once the page has loaded.
icon=""
for _ in $(seq 100); do
  icon="$(xprop -name Qelvarn -f _NET_WM_ICON 32c ' $0x$1' _NET_WM_ICON 2>/dev/null)"
  [[ $icon == *" 256x256" ]] && break
  sleep 0.1
done
[[ $icon == *" 256x256" ]] || fail "the window carries no 256 x 256 icon: $icon"
"$closer" "Qelvarn" || fail "could not ask the window to close"
wait "$qpid"; code=$?
[ "$code" -eq 0 ] || fail "the program ended with $code"
grep -q "no active room, closing without DELETE" "$work/program.out" || fail "no close line"
grep -q "DELETE" "$work/requests" && fail "a DELETE without a room"
echo "window tests passed; screenshots in $artifacts"
