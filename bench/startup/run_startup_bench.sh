#!/usr/bin/env bash
# Start-up benchmark: time from process start to the first bridge call
# answered in the page, and resident memory (the program and its web
# processes) once idle, for the program's own shell, for the smallest
# WebKitGTK window showing the same page, and for that window on an empty
# page (the floor: what any WebKitGTK window costs). The first call answered
# is whichever comes first: the page's own first question, or the bench's
# call made once the shell reports the page loaded (the only one on the empty
# page); the bench's call is also timed on its own. Prints the medians and
# the ratios to both references (targets: within 1.1x the empty page, 1.2x
# the same page), with the load average before and after, since the figures
# move with the machine's load. Single runs spread by about 150 ms, so 21
# runs of each are taken by default.
# Usage: run_startup_bench.sh PROBE MINIMAL DIST SCRIPT DOCUMENT_START_SCRIPT [RUNS]
set -u
probe="$1"; minimal="$2"; dist="$3"; script="$4"; early="$5"; runs="${6:-21}"
work="$(mktemp -d)"; xpid=""
trap '[ -n "$xpid" ] && kill $xpid 2>/dev/null; rm -rf "$work"' EXIT
for n in $(seq 150 190); do
  [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 & xpid=$!
  sleep 0.5; kill -0 $xpid 2>/dev/null && { export DISPLAY=":$n"; break; }
done
export XDG_CONFIG_HOME="$work/config" QELVARN_LOG=off QELVARN_ORCHESTRATOR_URL=http://127.0.0.1:9 \
  QELVARN_UPDATE_ENDPOINT=http://127.0.0.1:9/latest.json

tree_pids() {  # every descendant of a process
  local c
  for c in $(pgrep -P "$1"); do echo "$c"; tree_pids "$c"; done
}

tree_rss_kb() {  # resident memory of a process and all its descendants
  local total=0 p kb
  for p in "$1" $(tree_pids "$1"); do
    kb=$(awk '/VmRSS/{print $2}' /proc/$p/status 2>/dev/null)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

measure() {  # prints "first_ms rss_kb call_ms"
  local out="$work/out" start first="" call="" now pid seen
  : > "$out"
  start=$(date +%s%N)
  "$@" > "$out" 2>/dev/null & pid=$!
  for _ in $(seq 3000); do
    now=$(date +%s%N); seen=$(<"$out")
    # The bench's call answered is a call answered, whichever report comes first.
    [ -z "$first" ] && [[ $seen == *-answered* ]] && first=$now
    [ -z "$call" ] && [[ $seen == *call-answered* ]] && call=$now
    [ -n "$first" ] && [ -n "$call" ] && break
    sleep 0.005
  done
  now=$(date +%s%N)
  sleep 2
  local rss; rss=$(tree_rss_kb $pid)
  # The whole tree goes before the next run starts: web processes that are
  # still winding down would take the processor from it.
  local all; all="$pid $(tree_pids $pid)"
  kill $all 2>/dev/null; wait $pid 2>/dev/null
  for _ in $(seq 100); do
    local alive=""
    for p in $all; do kill -0 "$p" 2>/dev/null && alive=1; done
    [ -z "$alive" ] && break
    sleep 0.05
  done
  kill -9 $all 2>/dev/null
  echo $(( (${first:-$now} - start) / 1000000 )) $rss $(( (${call:-$now} - start) / 1000000 ))
}

mkdir -p "$work/empty"
printf '<!doctype html>\n<html lang="en"><head><meta charset="UTF-8"><title>empty</title></head><body></body></html>\n' \
  > "$work/empty/index.html"

median() { sort -n | awk '{a[NR]=$1} END{print a[int((NR+1)/2)]}'; }
ratio() { awk "BEGIN{printf \"%.2f\", $1/$2}"; }
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
# Interleaved, so that a change of load touches the three alike.
for i in $(seq "$runs"); do
  QELVARN_PROBE_DOCUMENT_START="$early" measure "$probe" "$script" >> "$work/own"
  measure "$minimal" "$dist" "$script" "$early" >> "$work/ref"
  measure "$minimal" "$work/empty" "$script" "$early" >> "$work/empty.out"
done
own_ms=$(cut -d' ' -f1 "$work/own" | median); own_rss=$(cut -d' ' -f2 "$work/own" | median)
ref_ms=$(cut -d' ' -f1 "$work/ref" | median); ref_rss=$(cut -d' ' -f2 "$work/ref" | median)
emp_ms=$(cut -d' ' -f1 "$work/empty.out" | median); emp_rss=$(cut -d' ' -f2 "$work/empty.out" | median)
echo "runs: $runs each, medians; load average before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "first call answered (ms): qelvarn ${own_ms}, bare window on the same page ${ref_ms}, on an empty page ${emp_ms}"
echo "  all runs: qelvarn $(cut -d' ' -f1 "$work/own" | sort -n | tr '\n' ' ')| same page $(cut -d' ' -f1 "$work/ref" | sort -n | tr '\n' ' ')| empty page $(cut -d' ' -f1 "$work/empty.out" | sort -n | tr '\n' ' ')"
echo "  ratio to the empty page: $(ratio "$own_ms" "$emp_ms") (target 1.10), to the same page: $(ratio "$own_ms" "$ref_ms")"
own_call=$(cut -d' ' -f3 "$work/own" | median); ref_call=$(cut -d' ' -f3 "$work/ref" | median)
emp_call=$(cut -d' ' -f3 "$work/empty.out" | median)
echo "the bench's own call alone (ms): qelvarn ${own_call}, same page ${ref_call}, empty page ${emp_call}"
echo "  all runs: qelvarn $(cut -d' ' -f3 "$work/own" | sort -n | tr '\n' ' ')| same page $(cut -d' ' -f3 "$work/ref" | sort -n | tr '\n' ' ')| empty page $(cut -d' ' -f3 "$work/empty.out" | sort -n | tr '\n' ' ')"
echo "  ratio to the empty page $(ratio "$own_call" "$emp_call"), to the same page $(ratio "$own_call" "$ref_call")"
echo "resident when idle (kB): qelvarn ${own_rss}, same page ${ref_rss}, empty page ${emp_rss}; ratio to the same page $(ratio "$own_rss" "$ref_rss")"
