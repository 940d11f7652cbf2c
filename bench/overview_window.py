#!/usr/bin/env python3
"""The overview in the program's real window (GTK + WebKitGTK) on a cold start, beside a serial
`git status --porcelain=v2 --branch` loop over the same worktrees, at three sizes, in one run.

Usage: bench/overview_window.py <build folder> [--sizes 10x5,26x5,52x5] [--rounds N] [--cpus 8-11]
The build folder is an optimised one (build/bench) with desktop/korvane-manager and
bench/korvane_bare_webview. Needs a display (run it under `xvfb-run -a`). Every window run gets
fresh data, cache and home folders, so the page starts without its kept cache; the loop, the window
and the bare page alternate, each pinned to the same cpus.

The window's moments come from its own log lines, whose time stamps are set against the spawn:
"first painted frame", "interface mounted", the first "time_to_light_ms" and the last repository's
"all_settled_ms" (every card with its counts). The slope is the least-squares cost per worktree
over the sizes: the page's from mounting to the last settled repository, the loop's for the whole
loop."""
import argparse
import datetime
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from startup import first_frame, fresh_env  # noqa: E402

GIT_ENV = {"GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": os.devnull, "GIT_AUTHOR_NAME": "b",
           "GIT_AUTHOR_EMAIL": "b@b", "GIT_COMMITTER_NAME": "b", "GIT_COMMITTER_EMAIL": "b@b"}


def git(cwd, *args):
    subprocess.run(["git", *args], cwd=cwd, env={**os.environ, **GIT_ENV}, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_fixture(work, repo_count, per_repo):
    """repo_count clones of one origin (200 files), each with per_repo - 1 linked worktrees; every
    third linked worktree has a modified file."""
    seed = os.path.join(work, "seed")
    os.makedirs(seed)
    git(seed, "init", "-q", "-b", "main")
    for i in range(200):
        with open(os.path.join(seed, f"f{i}.txt"), "w") as f:
            f.write(f"file {i}\n" * 20)
    git(seed, "add", ".")
    git(seed, "commit", "-q", "-m", "seed")
    git(work, "clone", "-q", "--bare", seed, "origin.git")
    repos, worktrees = [], []
    for r in range(repo_count):
        name = f"repo{r}"
        path = os.path.join(work, "repos", name)
        git(work, "clone", "-q", os.path.join(work, "origin.git"), path)
        repos.append((name, path))
        worktrees.append(path)
        for w in range(1, per_repo):
            dest = os.path.join(work, "wt", f"{name}-w{w}")
            git(path, "worktree", "add", "-q", "-b", f"b{w}", dest, "origin/main")
            if w % 3 == 0:
                with open(os.path.join(dest, "f1.txt"), "w") as f:
                    f.write("changed\n")
            worktrees.append(dest)
    return repos, worktrees


def state_yaml(root, repos):
    lines = ["schema_version: 1", f"root: {json.dumps(root)}", "locale: es", "tour_seen: true",
             "config_packs_migration_seen: true", "repos:"]
    for name, path in repos:
        lines += [f"- name: {json.dumps(name)}", f"  path: {json.dumps(path)}", "  enabled: true"]
    return "\n".join(lines) + "\n"


def loop_ms(cpus, listing):
    script = 'while read -r wt; do git -C "$wt" status --porcelain=v2 --branch > /dev/null; done < "$1"'
    start = time.perf_counter()
    subprocess.run(["taskset", "-c", cpus, "bash", "-c", script, "loop", listing],
                   env={**os.environ, **GIT_ENV}, check=True)
    return (time.perf_counter() - start) * 1e3


def stamp(line):
    t = datetime.datetime.strptime(line["timestamp"], "%Y-%m-%dT%H:%M:%S.%fZ")
    return t.replace(tzinfo=datetime.timezone.utc).timestamp()


def window_run(exe, cpus, env, repo_names, timeout=180):
    """Seconds after the spawn of each moment, from the window's log."""
    log = os.path.join(env["LOCALAPPDATA"], "KorvaneManager", "logs", "korvane-manager.log")
    with open(os.path.join(env["HOME"], "out.log"), "wb") as out:
        spawned = time.time()
        proc = subprocess.Popen(["taskset", "-c", cpus, exe], env=env, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=subprocess.STDOUT, start_new_session=True)
    moments, settled, lights, answers = {}, {}, [], []
    deadline = time.monotonic() + timeout
    offset = 0
    pending = b""
    try:
        while len(settled) < len(repo_names) and time.monotonic() < deadline:
            time.sleep(0.02)
            if proc.poll() is not None:
                raise SystemExit(f"the window ended early ({proc.returncode}); see {out.name}")
            try:
                with open(log, "rb") as f:
                    f.seek(offset)
                    chunk = f.read()
            except FileNotFoundError:
                continue
            offset += len(chunk)
            *lines, pending = (pending + chunk).split(b"\n")
            for raw in lines:
                try:
                    line = json.loads(raw)
                except ValueError:
                    continue
                msg = line.get("fields", {}).get("message") or line.get("message", "")
                at = stamp(line) - spawned
                if msg.startswith("first painted frame"):
                    moments.setdefault("first frame", at)
                elif msg == "interface mounted":
                    moments.setdefault("mounted", at)
                elif " time_to_light_ms=" in msg:
                    lights.append(at)
                elif msg.startswith("inspect_worktree_status"):
                    answers.append(at)
                elif " all_settled_ms=" in msg:
                    settled[msg.split(" ", 1)[0][len("repo="):]] = at
    finally:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
    if len(settled) < len(repo_names):
        raise SystemExit(f"only {len(settled)} of {len(repo_names)} repositories settled; see {log}")
    moments["first listing"] = min(lights)
    moments["host's last status answer"] = max(answers) if answers else float("nan")
    moments["every card's counts"] = max(settled.values())
    return moments


def slope(xs, ys):
    mx, my = statistics.fmean(xs), statistics.fmean(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)


def uptime():
    return subprocess.run(["uptime"], stdout=subprocess.PIPE, text=True).stdout.strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--sizes", default="10x5,26x5,52x5")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cpus", default="8-11")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        raise SystemExit("needs a display: run it under xvfb-run -a")
    build = os.path.abspath(args.build)
    exe = os.path.join(build, "desktop", "korvane-manager")
    bare = os.path.join(build, "bench", "korvane_bare_webview")
    sizes = [tuple(int(n) for n in s.split("x")) for s in args.sizes.split(",")]
    print("load:", uptime())
    order = ["first frame", "mounted", "first listing", "host's last status answer", "every card's counts"]
    summary = []
    with tempfile.TemporaryDirectory(dir=os.environ.get("KORVANE_BENCH_SCRATCH")) as scratch:
        for repo_count, per_repo in sizes:
            work = os.path.join(scratch, f"{repo_count}x{per_repo}")
            os.makedirs(work)
            repos, worktrees = make_fixture(work, repo_count, per_repo)
            listing = os.path.join(work, "worktrees.txt")
            with open(listing, "w") as f:
                f.write("\n".join(worktrees) + "\n")
            loops, runs, bares = [], [], []
            for i in range(args.rounds + 1):  # the first round warms the page cache
                env = fresh_env(os.path.join(work, f"run-{i}"))
                state = os.path.join(env["LOCALAPPDATA"], "KorvaneManager")
                os.makedirs(state, exist_ok=True)
                with open(os.path.join(state, "state.yaml"), "w") as f:
                    f.write(state_yaml(work, repos))
                loop = loop_ms(args.cpus, listing)
                run = window_run(exe, args.cpus, env, [n for n, _ in repos])
                bare_env = fresh_env(os.path.join(work, f"bare-{i}"))
                _, bare_wall = first_frame(["taskset", "-c", args.cpus, bare], bare_env, os.devnull)
                if i > 0:
                    loops.append(loop)
                    runs.append(run)
                    bares.append(bare_wall / 1e3)
            n = len(worktrees)
            med = {k: statistics.median(r[k] for r in runs) for k in order}
            loop_med = statistics.median(loops) / 1e3
            bare_med = statistics.median(bares)
            print(f"{repo_count} x {per_repo} = {n} worktrees, {args.rounds} rounds, medians in s after spawn:")
            for k in order:
                print(f"  {k:24} {med[k]:7.3f}")
            print(f"  {'bare page first frame':24} {bare_med:7.3f}  (window / bare {med['first frame'] / bare_med:.2f})")
            print(f"  {'git status loop':24} {loop_med:7.3f}  (window / loop {med[order[-1]] / loop_med:.2f})")
            summary.append((n, med[order[-1]] - med["mounted"], loop_med))
            shutil.rmtree(work, ignore_errors=True)
    if len(summary) > 1:
        xs = [s[0] for s in summary]
        page = slope(xs, [s[1] for s in summary]) * 1e3
        loop = slope(xs, [s[2] for s in summary]) * 1e3
        print(f"per worktree: page after mounting {page:.2f} ms, git status loop {loop:.2f} ms (ratio {page / loop:.2f})")
    print("load:", uptime())


if __name__ == "__main__":
    main()
