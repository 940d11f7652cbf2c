# Sourced by the test scripts. start_xvfb starts a private Xvfb on a display it picks itself (the
# first free one, so runs side by side each get their own), waits until it takes connections, exports
# DISPLAY and sets xvfb_pid. It fails with a message when Xvfb is missing or does not come up.
start_xvfb() {
  local who=${1:-$0}
  if ! command -v Xvfb >/dev/null; then
    echo "$who: Xvfb is not installed and DISPLAY is not set; scripts/setup installs it" >&2
    return 1
  fi
  local dir n=""
  dir=$(mktemp -d)
  # Xvfb writes the display number, newline ended, to descriptor 3 once it listens.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/display" >"$dir/log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 300); do
    if IFS= read -r n <"$dir/display" && [[ $n =~ ^[0-9]+$ ]]; then break; fi
    n=""
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$n" ]; then
    if kill -0 "$xvfb_pid" 2>/dev/null; then
      echo "$who: Xvfb gave no display within 30 s:" >&2
    else
      echo "$who: Xvfb ended without starting a display:" >&2
    fi
    cat "$dir/log" >&2
    kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$dir"
    return 1
  fi
  rm -rf "$dir"
  export DISPLAY=":$n"
}
