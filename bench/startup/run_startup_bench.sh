#!/usr/bin/env bash
# Start-up benchmark: time from process start to the first bridge call
# answered from the page, and resident memory (the program and its web
# processes) once idle, for the program's own shell and for the smallest
# WebKitGTK window showing the same page. Prints both and their ratios
# (target: within 1.2x). Usage: run_startup_bench.sh PROBE MINIMAL DIST SCRIPT [RUNS]
set -u
probe="$1"; minimal="$2"; dist="$3"; script="$4"; runs="${5:-5}"
work="$(mktemp -d)"; xpid=""
trap '[ -n "$xpid" ] && kill $xpid 2>/dev/null; rm -rf "$work"' EXIT
for n in $(seq 150 190); do
  [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 & xpid=$!
  sleep 0.5; kill -0 $xpid 2>/dev/null && { export DISPLAY=":$n"; break; }
done
export XDG_CONFIG_HOME="$work/config" QELVARN_LOG=off QELVARN_ORCHESTRATOR_URL=http://127.0.0.1:9 \
  QELVARN_UPDATE_ENDPOINT=http://127.0.0.1:9/latest.json

tree_rss_kb() {  # resident memory of a process and all its descendants
  local total c
  total=$(awk '/VmRSS/{print $2}' /proc/$1/status 2>/dev/null || echo 0)
  for c in $(pgrep -P "$1"); do total=$((total + $(tree_rss_kb "$c"))); done
  echo "${total:-0}"
}

measure() {  # prints "ms rss_kb"
  local out="$work/out" start end pid
  : > "$out"
  start=$(date +%s%N)
  "$@" > "$out" 2>/dev/null & pid=$!
  for _ in $(seq 3000); do grep -q answered "$out" && break; sleep 0.005; done
  end=$(date +%s%N)
  sleep 2
  local rss; rss=$(tree_rss_kb $pid)
  kill $pid 2>/dev/null; wait $pid 2>/dev/null
  echo $(( (end - start) / 1000000 )) $rss
}

median() { sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
for i in $(seq "$runs"); do
  measure "$probe" "$script" >> "$work/own"
  measure "$minimal" "$dist" "$script" >> "$work/ref"
done
own_ms=$(cut -d' ' -f1 "$work/own" | median); own_rss=$(cut -d' ' -f2 "$work/own" | median)
ref_ms=$(cut -d' ' -f1 "$work/ref" | median); ref_rss=$(cut -d' ' -f2 "$work/ref" | median)
echo "first call answered: qelvarn ${own_ms} ms, minimal WebKitGTK ${ref_ms} ms, ratio $(awk "BEGIN{printf \"%.2f\", $own_ms/$ref_ms}")"
echo "resident when idle:  qelvarn ${own_rss} kB, minimal WebKitGTK ${ref_rss} kB, ratio $(awk "BEGIN{printf \"%.2f\", $own_rss/$ref_rss}")"
