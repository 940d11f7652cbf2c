#!/usr/bin/env python3
"""list_all_sessions for Claude Code through korvane-invoke, with the summary cache cold (no cache
file) and warm (the file the previous run saved), beside one streaming jq pass that extracts the
same facts of every record (type, time, folder, branch, title records, prompt text), at 200 and
2,000 transcripts of 20-700 KB (median 60 KB) shaped like the agent's own. Each round runs the
three one after another; the medians of the rounds are printed with the peak memory of each.

  bench/sessions_invoke_bench.py [build/bench/desktop/korvane-invoke] [--rounds N]
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SIZES_KB = [20, 30, 40, 50, 60, 60, 80, 150, 400, 700]
REQUEST = json.dumps({"id": 1, "cmd": "list_all_sessions", "args": {"tool": "claude"}}) + "\n"

# The facts the listing keeps, record by record, as jq reads them.
JQ_FACTS = r'''select(.isSidechain != true) | [input_filename, .type, .timestamp,
  (if .type == "user" then [.cwd, .gitBranch,
     (if .isMeta == true then null else (.message.content
        | if type == "string" then . elif type == "array"
          then ([.[] | select(type == "object" and .type == "text") | .text] | join("\n")) else null end) end)]
   elif .type == "custom-title" then .customTitle elif .type == "agent-name" then .agentName else null end)]'''


def uuid(a, b):
    return "%08x-%04x-4c1e-8a53-2d6f0e9b1c47" % (a, b & 0xFFFF)


def transcript(n, cwd, size):
    sid = uuid(n, 0)
    out = [json.dumps({"type": "file-history-snapshot", "messageId": uuid(n, 1),
                       "snapshot": {"messageId": "x", "trackedFileBackups": {}, "timestamp": "2025-06-01T10:00:00.000Z"},
                       "isSnapshotUpdate": False}, separators=(",", ":"))]
    parent = None
    total = len(out[0])
    turn = 0

    def common(uid, kind):
        return {"parentUuid": parent, "isSidechain": False, "userType": "external", "cwd": cwd, "sessionId": sid,
                "version": "2.0.14", "gitBranch": "feature/x-%d" % (n % 7), "type": kind, "uuid": uid,
                "timestamp": "2025-06-01T10:%02d:00.000Z" % (10 + turn % 50)}

    while total < size:
        u, a, r = uuid(n, 2 * turn + 2), uuid(n, 2 * turn + 3), uuid(n, 1_000_000 + turn)
        records = [dict(common(u, "user"), message={"role": "user", "content": "Please look at module %d and fix the failing test" % turn})]
        parent = u
        records.append(dict(common(a, "assistant"), requestId="req_%d" % turn, message={
            "id": "msg_01", "type": "message", "role": "assistant", "model": "claude-sonnet-4-5-20250929",
            "content": [{"type": "text", "text": "a" * 1500},
                        {"type": "tool_use", "id": "toolu_%d" % turn, "name": "Bash", "input": {"command": "rg -n fail src"}}],
            "stop_reason": "tool_use", "usage": {"input_tokens": 4, "output_tokens": 250}}))
        parent = a
        records.append(dict(common(r, "user"), message={"role": "user", "content": [
            {"tool_use_id": "toolu_%d" % turn, "type": "tool_result", "content": "o" * 2500, "is_error": False}]},
            toolUseResult={"stdout": "ok", "stderr": "", "interrupted": False}))
        parent = r
        if turn % 9 == 4:
            records.append(dict(common(uuid(n, 2_000_000 + turn), "user"),
                                message={"role": "user", "content": [{"type": "text", "text": "[Request interrupted by user]"}]}))
        for rec in records:
            line = json.dumps(rec, separators=(",", ":"))
            out.append(line)
            total += len(line) + 1
        turn += 1
    return "\n".join(out) + "\n"


def make_root(base, count):
    projects = os.path.join(base, "projects")
    total = 0
    for i in range(count):
        folder = i % max(1, count // 10)
        d = os.path.join(projects, "-work-proj-%d" % folder)
        os.makedirs(d, exist_ok=True)
        text = transcript(i, "/work/proj-%d" % folder, SIZES_KB[i % len(SIZES_KB)] * 1000)
        with open(os.path.join(d, uuid(i, 0) + ".jsonl"), "w") as f:
            f.write(text)
        total += len(text)
    return projects, total


def timed(argv, env=None, stdin=None, shell=False):
    """Wall milliseconds and peak resident MB of one run."""
    cmd = ["/usr/bin/time", "-f", "%M"] + (["sh", "-c", argv] if shell else argv)
    start = time.perf_counter()
    p = subprocess.run(cmd, env=env, input=stdin, capture_output=True, text=True)
    ms = (time.perf_counter() - start) * 1000
    if p.returncode != 0:
        sys.exit("failed: %s\n%s" % (argv, p.stderr))
    return ms, int(p.stderr.strip().splitlines()[-1]) / 1024, p.stdout


def main():
    args = sys.argv[1:]
    rounds = 5
    if "--rounds" in args:
        i = args.index("--rounds")
        rounds = int(args[i + 1])
        del args[i:i + 2]
    invoke = os.path.abspath(args[0] if args else "build/bench/desktop/korvane-invoke")
    print("load: " + open("/proc/loadavg").read().strip())
    for count in (200, 2000):
        base = tempfile.mkdtemp(prefix="korvane-invoke-bench-")
        try:
            projects, total = make_root(base, count)
            data = os.path.join(base, "data")
            env = dict(os.environ, KORVANE_CLAUDE_HOME=projects, LOCALAPPDATA=data, APPDATA=data,
                       HOME=base, USERPROFILE=base, GIT_CONFIG_GLOBAL=os.path.join(base, "gitconfig"),
                       GIT_CONFIG_NOSYSTEM="1", KORVANE_LOG="warn")
            env.pop("KORVANE_SESSION_CACHE", None)
            jq = "find '%s' -name '*.jsonl' -print0 | xargs -0 jq -c '%s' > /dev/null" % (projects, JQ_FACTS.replace("'", "'\\''"))
            cache_file = os.path.join(data, "KorvaneManager", "session-summary-cache.json")
            figures = {"cold": [], "warm": [], "jq": []}
            peaks = {"cold": 0.0, "warm": 0.0, "jq": 0.0}
            rows = None
            timed(jq, shell=True)  # the files in the page cache for every contender
            for _ in range(rounds):
                shutil.rmtree(data, ignore_errors=True)
                ms, mb, out = timed([invoke], env=env, stdin=REQUEST)
                answer = json.loads(out.splitlines()[0])
                rows = len(answer["ok"])
                figures["cold"].append(ms)
                peaks["cold"] = max(peaks["cold"], mb)
                if not os.path.exists(cache_file):
                    sys.exit("the cold run saved no cache file")
                ms, mb, out2 = timed([invoke], env=env, stdin=REQUEST)
                if out2 != out:
                    sys.exit("the warm answer differs from the cold one")
                figures["warm"].append(ms)
                peaks["warm"] = max(peaks["warm"], mb)
                ms, mb, _ = timed(jq, shell=True)
                figures["jq"].append(ms)
                peaks["jq"] = max(peaks["jq"], mb)
            med = {k: statistics.median(v) for k, v in figures.items()}
            print("%d transcripts, %.0f MB, %d rows, %d rounds" % (count, total / 1e6, rows, rounds))
            for k in ("cold", "warm", "jq"):
                print("  %-4s %8.1f ms  (min %.1f, max %.1f)  peak %.1f MB" % (k, med[k], min(figures[k]), max(figures[k]), peaks[k]))
            print("  jq / cold %.1fx   cold / warm %.1fx" % (med["jq"] / med["cold"], med["cold"] / med["warm"]))
        finally:
            shutil.rmtree(base, ignore_errors=True)
    print("load: " + open("/proc/loadavg").read().strip())


if __name__ == "__main__":
    main()
