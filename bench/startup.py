#!/usr/bin/env python3
"""Start-up of korvane-manager's command line and of korvane-invoke beside `git version`, and the
window's first painted frame beside a bare WebKitGTK page, all in one run.

Usage: bench/startup.py <build folder> [--runs N] [--window-runs N] [--before <build folder>]
The build folder is an optimised one (build/bench) with korvane-manager, korvane-invoke,
korvane_peak, korvane_startup_linked (the program with the window linked in) and
korvane_bare_webview built. The window part needs a display (DISPLAY, e.g. Xvfb) and is skipped
without one. Every run gets its own temporary data, runtime and home folders. --before names a copy
of an earlier build (its desktop/ and bench/ folders) whose window is measured in the same rounds.

Wall time is taken around spawn and wait here; peak resident memory is korvane_peak's (a small
parent, so that a child's peak does not count the image it replaces at exec)."""
import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import tempfile
import time


def fresh_env(root):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KRM_")}
    for name in ("local", "data", "cache", "config", "home", "run"):
        os.makedirs(os.path.join(root, name), exist_ok=True)
    os.chmod(os.path.join(root, "run"), 0o700)
    env.update(LOCALAPPDATA=os.path.join(root, "local"), XDG_DATA_HOME=os.path.join(root, "data"),
               XDG_CACHE_HOME=os.path.join(root, "cache"), XDG_CONFIG_HOME=os.path.join(root, "config"),
               HOME=os.path.join(root, "home"), XDG_RUNTIME_DIR=os.path.join(root, "run"),
               GIT_CONFIG_GLOBAL=os.devnull, GIT_CONFIG_NOSYSTEM="1", NO_AT_BRIDGE="1",
               WEBKIT_DISABLE_DMABUF_RENDERER="1")
    return env


def spawn_wait(argv, env):
    """Wall time of one run in ms, its exit code."""
    null = os.open(os.devnull, os.O_RDWR)
    actions = [(os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1), (os.POSIX_SPAWN_DUP2, null, 2)]
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=actions)
    _, status, _ = os.wait4(pid, 0)
    elapsed = (time.perf_counter() - start) * 1e3
    os.close(null)
    return elapsed, os.waitstatus_to_exitcode(status)


def peak_kib(peak, argv, env):
    with open(os.devnull, "rb") as stdin:
        out = subprocess.run([peak] + argv, env=env, stdin=stdin, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, check=False).stdout
    return int(out.split()[0])


def command_line(build, runs, scratch):
    git = shutil.which("git")
    manager = os.path.join(build, "desktop", "korvane-manager")
    linked = os.path.join(build, "bench", "korvane_startup_linked")
    invoke = os.path.join(build, "desktop", "korvane-invoke")
    peak = os.path.join(build, "bench", "korvane_peak")
    cases = [
        ("git version", [git, "version"]),
        ("korvane-manager --version", [manager, "--version"]),
        ("korvane-manager --help", [manager, "--help"]),
        ("korvane-manager nope (usage error)", [manager, "nope"]),
        ("window linked in: --version", [linked, "--version"]),
        ("korvane-invoke, empty input", [invoke]),
    ]
    times = {name: [] for name, _ in cases}
    peaks = {name: [] for name, _ in cases}
    env = fresh_env(os.path.join(scratch, "cli"))
    for name, argv in cases:  # one warm-up each: the page cache holds every file afterwards
        spawn_wait(argv, env)
    for _ in range(runs):
        for name, argv in cases:
            elapsed, code = spawn_wait(argv, env)
            expected = 2 if argv[-1] == "nope" else 0
            if code != expected:
                raise SystemExit(f"{name}: exit code {code}")
            times[name].append(elapsed)
    for _ in range(max(3, runs // 10)):
        for name, argv in cases:
            peaks[name].append(peak_kib(peak, argv, env))
    print(f"{'command':40} {'median ms':>10} {'p90 ms':>8} {'min ms':>8} {'peak MB':>8}")
    for name, _ in cases:
        t = sorted(times[name])
        p90 = t[min(len(t) - 1, int(len(t) * 0.9))]
        print(f"{name:40} {statistics.median(t):10.1f} {p90:8.1f} {t[0]:8.1f} {max(peaks[name]) / 1024:8.1f}")


def first_frame(argv, env, log, timeout=120):
    """The run's own "first painted frame <n> ms after process start", from its log or output, and
    the wall time from the spawn until that line is there (polled every 10 ms). The process's own
    start is taken in the executable's statics, after the loader has loaded and bound the libraries
    the executable is linked with: the wall time counts that work too."""
    start = time.perf_counter()
    with open(os.path.join(env["HOME"], "out.log"), "wb") as out:
        proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                start_new_session=True)
    pattern = re.compile(rb"first painted frame (\d+) ms")
    found = None
    deadline = time.monotonic() + timeout
    while found is None and time.monotonic() < deadline:
        time.sleep(0.01)
        for path in (log, out.name):
            try:
                with open(path, "rb") as f:
                    m = pattern.search(f.read())
            except FileNotFoundError:
                continue
            if m:
                found = (int(m.group(1)), (time.perf_counter() - start) * 1e3)
                break
        if found is None and proc.poll() is not None and proc.returncode != 0:
            break
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()
    if found is None:
        raise SystemExit(f"{argv[0]}: no first painted frame")
    return found


def window(build, runs, scratch, before=None):
    cases = [
        ("bare WebKitGTK page", [os.path.join(build, "bench", "korvane_bare_webview")]),
        ("korvane-manager (window module)", [os.path.join(build, "desktop", "korvane-manager")]),
        ("window linked in", [os.path.join(build, "bench", "korvane_startup_linked")]),
    ]
    if before:
        cases += [
            ("before: window module", [os.path.join(before, "desktop", "korvane-manager")]),
            ("before: window linked in", [os.path.join(before, "bench", "korvane_startup_linked")]),
        ]
    frames = {name: [] for name, _ in cases}
    walls = {name: [] for name, _ in cases}
    for i in range(runs + 1):
        for n, (name, argv) in enumerate(cases):
            env = fresh_env(os.path.join(scratch, f"window-{i}-{n}"))
            log = os.path.join(env["LOCALAPPDATA"], "KorvaneManager", "logs", "korvane-manager.log")
            value, wall = first_frame(argv, env, log)
            if i > 0:  # the first round warms the page cache and the web process's files
                frames[name].append(value)
                walls[name].append(wall)
    for title, table in (("first painted frame (its log line)", frames), ("spawn until that line", walls)):
        print(f"{title:40} {'median ms':>10} {'p25 ms':>8} {'p75 ms':>8} {'min ms':>8} {'max ms':>8}")
        for name, _ in cases:
            f = sorted(table[name])
            q = statistics.quantiles(f, n=4) if len(f) > 1 else [f[0]] * 3
            print(f"{name:40} {statistics.median(f):10.0f} {q[0]:8.0f} {q[2]:8.0f} {f[0]:8.0f} {f[-1]:8.0f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=50)
    parser.add_argument("--window-runs", type=int, default=5)
    parser.add_argument("--before")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    print("load:", subprocess.run(["uptime"], stdout=subprocess.PIPE, text=True).stdout.strip())
    with tempfile.TemporaryDirectory() as scratch:
        command_line(build, args.runs, scratch)
        if os.environ.get("DISPLAY") and args.window_runs > 0:
            window(build, args.window_runs, scratch, args.before and os.path.abspath(args.before))
        else:
            print("no DISPLAY: the window's first frame is not measured")
    print("load:", subprocess.run(["uptime"], stdout=subprocess.PIPE, text=True).stdout.strip())


if __name__ == "__main__":
    main()
