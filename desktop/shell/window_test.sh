#!/usr/bin/env bash
# Window test: starts the program in a real X window (Xvfb when there is no display) with private
# data folders, checks the window, the page's boot calls, the second-start hand-over and the close
# guard, keeps a screenshot, and reports start-up time and memory.
# Usage: window_test.sh <executable> <artifact folder>
set -euo pipefail
exe=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 120); do [ -e /tmp/.X11-unix/X$n ] || break; done
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY=":$n"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
fi

mkdir -p "$tmp"/{local,data,cache,config,home,run}
chmod 700 "$tmp/run"
export LOCALAPPDATA=$tmp/local XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache XDG_CONFIG_HOME=$tmp/config
export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run NO_AT_BRIDGE=1
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=suppressions=$here/testing/ubsan.supp
log=$LOCALAPPDATA/KorvaneManager/logs/korvane-manager.log

fail() {
  echo "FAIL: $*"
  [ -f "$log" ] && { echo "--- log"; cat "$log"; }
  for f in "$tmp"/out*.log; do [ -f "$f" ] && { echo "--- $f"; grep -v '^ \+0x\| 00 ' "$f" | tail -40; }; done
  exit 1
}
wait_for() {  # pattern, seconds
  for _ in $(seq $(($2 * 10))); do
    grep -q "$1" "$log" 2>/dev/null && return 0
    sleep 0.1
  done
  fail "no log line '$1' within $2 s"
}
count() { grep -c "$1" "$log" 2>/dev/null || true; }
main_window() { xdotool search --name '^Korvane Manager$' 2>/dev/null | head -1; }
size_of() { xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
click_close() {  # the title bar's close button: 48 px wide at the right end, 36 px high
  local w=${2%x*}
  xdotool mousemove --window "$1" $((w - 24)) 18 click 1
}

# 1. A task is active: the window opens, the page boots, closing is refused.
KORVANE_SMOKE_ACTIVE_TASKS=1 "$exe" >"$tmp/out1.log" 2>&1 &
pid=$!
pids+=($pid)
wait_for "frontend \[app\] interface mounted" 120
wait_for "first painted frame" 30
win=$(main_window)
[ -n "$win" ] || fail "no window titled Korvane Manager"
size=$(size_of "$win")
[ "$size" = "1440x900" ] || fail "window is $size, expected 1440x900"
xprop -id "$win" _MOTIF_WM_HINTS | grep -q '= 0x2, 0x0' || fail "window asks for decorations: $(xprop -id "$win" _MOTIF_WM_HINTS)"
sleep 0.5
import -window "$win" "$out/window.png" || fail "screenshot failed"
rss_kb=$(ps -o rss= --pid "$pid" --ppid "$pid" | awk '{s += $1} END {print s}')

xdotool windowsize "$win" 800 600
sleep 1
size=$(size_of "$win")
w=${size%x*}
h=${size#*x}
{ [ "$w" -ge 1280 ] && [ "$h" -ge 700 ]; } || fail "window could be made $size, smaller than 1280x700"

"$exe" second-start-argument >"$tmp/out2.log" 2>&1 || fail "second start ended with code $?"
wait_for "second start handed over (1 argument(s)" 10
[ "$(xdotool search --name '^Korvane Manager$' | wc -l)" = 1 ] || fail "a second window opened"

click_close "$win" "$size"
wait_for "frontend \[close-guard\] task-close-blocked received" 10
kill -0 "$pid" 2>/dev/null || fail "the window closed while a task was active"
[ "$(count 'task-close-blocked sent')" = 1 ] || fail "expected one task-close-blocked, log has $(count 'task-close-blocked sent')"
kill "$pid"
wait "$pid" 2>/dev/null || true

# 2. No task: the same close ends the program with code 0.
"$exe" >"$tmp/out3.log" 2>&1 &
pid=$!
pids+=($pid)
for _ in $(seq 1200); do [ "$(count 'interface mounted')" = 2 ] && break; sleep 0.1; done
[ "$(count 'interface mounted')" = 2 ] || fail "second run did not mount the interface"
win=$(main_window)
click_close "$win" "$(size_of "$win")"
code=0
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the window did not close without tasks"
wait "$pid" || code=$?
[ "$code" = 0 ] || fail "closing ended the program with code $code"

first=$(grep -m1 -o 'first painted frame [0-9]* ms' "$log")
echo "window test passed: $first; resident memory with the window open ${rss_kb} kB (process and its web processes); screenshot $out/window.png"
