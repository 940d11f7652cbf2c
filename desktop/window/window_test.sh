#!/usr/bin/env bash
# Window test: starts korvane-manager in a real X window (Xvfb when there is no display) with private
# data folders, checks the window, the page's boot calls through the real dispatch, the second-start
# hand-over and the close, keeps a screenshot, and reports start-up time, size and memory. The close
# guard is tried while a clone started from the page waits on a server that never answers.
# Usage: window_test.sh <korvane-manager> <artifact folder>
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
  source "$here/../../scripts/xvfb.sh"
  start_xvfb window_test.sh
  pids+=("$xvfb_pid")
fi

mkdir -p "$tmp"/{local,data,cache,config,home,run}
chmod 700 "$tmp/run"
export LOCALAPPDATA=$tmp/local XDG_DATA_HOME=$tmp/data XDG_CACHE_HOME=$tmp/cache XDG_CONFIG_HOME=$tmp/config
export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run NO_AT_BRIDGE=1
export ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:suppressions=$here/testing/ubsan.supp
# Without a GPU (Xvfb) the DMA-BUF renderer paints nothing that X can read back.
export WEBKIT_DISABLE_DMABUF_RENDERER=1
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
count() { grep -c -- "$1" "$log" 2>/dev/null || true; }
main_window() { xdotool search --name '^Korvane Manager$' 2>/dev/null | head -1; }
size_of() { xwininfo -id "$1" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}'; }
click_close() {  # the title bar's close button: 48 px wide at the right end, 36 px high
  local w=${2%x*}
  xdotool mousemove --window "$1" $((w - 24)) 18 click 1
}

# The page's boot call as the real log_frontend_event writes it.
mounted='"message":"interface mounted","scope":"app"},"target":"korvane_core::frontend"'

# 1. The program: the window opens, the page boots, a second start hands over, closing ends it.
"$exe" >"$tmp/out1.log" 2>&1 &
pid=$!
pids+=($pid)
wait_for "$mounted" 120
wait_for "first painted frame" 30
grep -q '"message":"Korvane Manager 1.8.24 starting (gui)"' "$log" || fail "no gui banner in the log"
win=$(main_window)
[ -n "$win" ] || fail "no window titled Korvane Manager"
size=$(size_of "$win")
[ "$size" = "1440x900" ] || fail "window is $size, expected 1440x900"
xprop -id "$win" _MOTIF_WM_HINTS | grep -q '= 0x2, 0x0' || fail "window asks for decorations: $(xprop -id "$win" _MOTIF_WM_HINTS)"
sleep 0.5
import -window "$win" "$out/window.png" || fail "screenshot failed"
rss_kb=$(ps -o rss= --pid "$pid" --ppid "$pid" | awk '{s += $1} END {print s}')
own_rss_kb=$(ps -o rss= --pid "$pid" | awk '{print $1}')

xdotool windowsize "$win" 800 600
sleep 1
size=$(size_of "$win")
w=${size%x*}
h=${size#*x}
{ [ "$w" -ge 1280 ] && [ "$h" -ge 700 ]; } || fail "window could be made $size, smaller than 1280x700"

# The second start goes through a link in another folder: the window module is still found beside
# the executable itself.
mkdir -p "$tmp/linked"
ln -s "$(readlink -f "$exe")" "$tmp/linked/korvane-manager"
(cd "$tmp" && "$tmp/linked/korvane-manager") >"$tmp/out2.log" 2>&1 || fail "second start ended with code $?"
wait_for '"message":"second start handed over","arguments":0' 10
[ "$(xdotool search --name '^Korvane Manager$' | wc -l)" = 1 ] || fail "a second window opened"

click_close "$win" "$size"
code=0
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the window did not close without tasks"
wait "$pid" || code=$?
[ "$code" = 0 ] || fail "closing ended the program with code $code"
[ "$(count 'task-close-blocked')" = 0 ] || fail "task-close-blocked sent without an active task"
first=$(grep -m1 -o 'first painted frame [0-9]* ms' "$log")

# 2. A task is running: closing is refused once per attempt, and the page hears of it. The task is a
# clone, started from the sidebar's clone dialog, of a local address whose server accepts and never answers.
mkdir -p "$tmp/work"
printf 'schema_version: 1\nroot: %s\nlocale: es\ntour_seen: true\nconfig_packs_migration_seen: true\n' "$tmp/work" \
  >"$LOCALAPPDATA/KorvaneManager/state.yaml"
python3 -c '
import socket, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen()
print(s.getsockname()[1], flush=True)
c = s.accept()
print("accepted", flush=True)
time.sleep(600)
' >"$tmp/server.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -s "$tmp/server.log" ] && break; sleep 0.1; done
port=$(head -1 "$tmp/server.log")
"$exe" >"$tmp/out3.log" 2>&1 &
pid=$!
pids+=($pid)
for _ in $(seq 1200); do [ "$(count "$mounted")" = 2 ] && break; sleep 0.1; done
[ "$(count "$mounted")" = 2 ] || fail "the second window did not mount the interface"
win=$(main_window)
[ -n "$win" ] || fail "no second window"
# The sidebar with no repositories: home, a divider, then the clone button (40 px, from y 101).
# A slow start may not show the sidebar yet: the dialog is closed and tried again.
for _ in 1 2 3; do
  sleep 1
  xdotool mousemove --window "$win" 28 123 click 1
  sleep 1
  xdotool type --delay 20 "http://127.0.0.1:$port/slow.git"
  xdotool key Return
  for _ in $(seq 50); do grep -q accepted "$tmp/server.log" && break; sleep 0.1; done
  grep -q accepted "$tmp/server.log" && break
  xdotool key Escape
done
grep -q accepted "$tmp/server.log" || { import -window "$win" "$out/clone-not-started.png" || true; fail "the clone did not reach the server"; }
click_close "$win" "$(size_of "$win")"
wait_for '"message":"task-close-blocked received","scope":"close-guard"' 10
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "the window closed while a task was active"
[ "$(count '"message":"close refused while tasks are active"')" = 1 ] || fail "expected one refused close, log has $(count 'close refused')"
[ "$(count '"message":"task-close-blocked received"')" = 1 ] || fail "expected one task-close-blocked at the page, log has $(count 'task-close-blocked received')"
kill "$pid"
wait "$pid" 2>/dev/null || true

size_bytes=$(stat -c %s "$exe")
echo "window test passed: $first; korvane-manager $size_bytes bytes; resident memory with the window open ${own_rss_kb} kB (process), ${rss_kb} kB (with its web processes); screenshot $out/window.png"
