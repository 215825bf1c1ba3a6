"""Mean times from one hyperfine run of named commands side by side, for
the bench scripts written in Python."""
import json
import os
import subprocess
import tempfile


def hyperfine(commands, *options, runs=None):
    """commands: (name, command line) pairs, run without a shell after one
    warm-up, `runs` times each (default $RUNS or 5); returns hyperfine's
    result for each name (mean, user and system seconds among them)."""
    cmd = ["hyperfine", "-N", "--warmup", "1", "--runs", str(runs or os.environ.get("RUNS", "5")),
           "--style", "basic", *options]
    for name, command in commands:
        cmd += ["-n", name, command]
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(cmd + ["--export-json", out.name], check=True, stdout=subprocess.DEVNULL)
        return {r["command"]: r for r in json.load(open(out.name))["results"]}
