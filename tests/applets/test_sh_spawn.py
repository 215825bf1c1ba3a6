"""How the shell starts a program in the foreground: a command in the
shell itself is started without copying the shell; the same command as
the last one of a subshell is executed by the forked subshell. Both ways
must give the program the same signals, descriptors and environment, and
give the same errors and statuses."""
import os
import subprocess

import pytest

from conftest import SANITIZER_SETTINGS, executable


def run_sh(script, bindir, cwd):
    env = {"PATH": f"{bindir}:/usr/bin:/bin", "LC_ALL": "C"}
    env.update({k: v for k, v in os.environ.items() if k in SANITIZER_SETTINGS})
    proc = subprocess.run(["sh", "-c", script], executable=executable(), capture_output=True,
                          env=env, cwd=cwd, timeout=60)
    return proc.returncode, proc.stdout, proc.stderr


# What a started program sees of its signals and descriptors.
SIGNALS = "grep -E '^Sig(Blk|Ign|Cgt)' /proc/self/status"
FDS = "ls /proc/self/fd"

# (set-up run by the shell itself, commands each followed by "echo $?")
CASES = {
    "signals of a plain script": ("", [SIGNALS]),
    "trapped and ignored signals": ("trap 'echo usr1' USR1 TERM; trap '' HUP QUIT", [SIGNALS]),
    "descriptors": ("exec 4>f4 7</dev/null", [FDS, f"{FDS} 3>f3 9>&1", f"{FDS} <&-"]),
    "environment": ("export E=1; U=4; unset LC_ALL", [
        "env", "X=2 env", "E=3 env", "U=5 Y=6 X=7 Y=8 env", "PATH=/bin:/usr/bin env"]),
    "statuses and messages": (
        "printf 'echo script $# \"$1\"' >noheader; chmod +x noheader; mkdir -p d;"
        "printf '#!/nonexistent/interp\\n' >badinterp; chmod +x badinterp",
        ["/bin/true", "/bin/false", "/nonexistent/x", "./f4", "/dev/null", "/", "nosuch",
         "./noheader a b", "./badinterp", "PATH=d:/nonexistent:/bin:. noheader c",
         "chmod -x noheader; PATH=.:/bin:/usr/bin noheader", "sh -c 'exit 7'",
         "sh -c 'kill -TERM $$'", "d", "./d"]),
}


@pytest.mark.parametrize("setup, commands", CASES.values(), ids=CASES.keys())
def test_same_as_a_forked_start(bindir, tmp_path, setup, commands):
    results = []
    for form in ("{}; echo $?", "({}); echo $?"):
        script = "; ".join([setup] * bool(setup) + [form.format(c) for c in commands])
        results.append(run_sh(script, bindir, tmp_path))
    assert results[0] == results[1]
    assert results[0][1], results[0]
