"""df: each test mounts a small tmpfs in a private mount namespace, runs df
there and checks the figures against statvfs of the same file system."""
import json
import os
import subprocess
import sys

import pytest

HEADER = "Filesystem{:11}{:<15}Used Available Use% Mounted on\n"
SOURCE = "zl-df-test"

# Runs inside the namespace: mount, fill, run df for each argument list,
# report the outputs and statvfs as JSON.
IN_NAMESPACE = r"""
import json, os, subprocess, sys
df, mnt, arg_lists = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1536k", sys.argv[4], mnt]).returncode:
    sys.exit(77)
with open(os.path.join(mnt, "fill"), "wb") as f:
    f.write(b"x" * 300000)
st = os.statvfs(mnt)
runs = []
for args in arg_lists:
    args = [a.replace("@MNT@", mnt) for a in args]
    p = subprocess.run([df] + args, capture_output=True, text=True, env={"PATH": "/usr/bin:/bin"})
    runs.append([p.returncode, p.stdout, p.stderr])
print(json.dumps({"blocks": st.f_blocks, "bfree": st.f_bfree, "bavail": st.f_bavail,
                  "frsize": st.f_frsize, "runs": runs}))
"""


def human(value):
    """Automatic units: tenths of k, M, G or T, as df -h shows them."""
    if value == 0:
        return "0"
    steps, tenths = 0, 0
    while value >= 1024 and steps < 4:
        tenths = ((value % 1024) * 10 + 512) // 1024
        value //= 1024
        steps += 1
    if not steps:
        return str(value)
    if tenths == 10:
        value, tenths = value + 1, 0
    return f"{value}.{tenths}{'kMGT'[steps - 1]}"


def amount(blocks, block_size, unit):
    value = blocks * block_size
    if unit == 0:
        return human(value)
    return "0" if value == 0 else str((value + unit // 2) // unit)


def expected_row(fs, mnt, unit):
    used = fs["blocks"] - fs["bfree"]
    usable = used + fs["bavail"]
    percent = (used * 100 + usable // 2) // usable if usable else 0
    size = lambda n: amount(n, fs["frsize"], unit)
    return f"{SOURCE:<21}{size(fs['blocks']):>9} {size(used):>9} {size(fs['bavail']):>9} {percent:3}% {mnt}\n"


CASES = {
    "plain": (["@MNT@"], 1024, "1k-blocks"),
    "file inside": (["@MNT@/fill"], 1024, "1k-blocks"),
    "k": (["-k", "@MNT@"], 1024, "1k-blocks"),
    "m": (["-m", "@MNT@"], 1048576, "1M-blocks"),
    "h": (["-h", "@MNT@"], 0, "     Size"),
    "h then k": (["-h", "-k", "@MNT@"], 1024, "1k-blocks"),
    "k then m": (["-k", "-m", "@MNT@"], 1048576, "1M-blocks"),
    "m then h": (["-mh", "@MNT@"], 0, "     Size"),
}
OTHER = {
    "listing": [],
    "nowhere": ["/nowhere"],
    "found and not found": ["/nowhere/x", "@MNT@"],
    "bad option": ["-x"],
}


@pytest.fixture(scope="module")
def df_runs(bindir, tmp_path_factory):
    if os.geteuid() != 0:
        pytest.skip("mounting a tmpfs needs root")
    unshare = ["unshare", "--mount", "--propagation", "private"]
    if subprocess.run(unshare + ["true"], capture_output=True).returncode != 0:
        pytest.skip("no private mount namespace here")
    mnt = str(tmp_path_factory.mktemp("mnt"))
    names = list(CASES) + list(OTHER)
    arg_lists = [CASES[n][0] if n in CASES else OTHER[n] for n in names]
    script = [sys.executable, "-c", IN_NAMESPACE, str(bindir / "df"), mnt, json.dumps(arg_lists), SOURCE]
    proc = subprocess.run(unshare + script, capture_output=True, text=True, timeout=60)
    if proc.returncode == 77:
        pytest.skip(f"cannot mount a tmpfs here: {proc.stderr.strip()}")
    assert proc.returncode == 0, proc.stderr
    data = json.loads(proc.stdout)
    data["mnt"] = mnt
    data["by_name"] = dict(zip(names, data["runs"]))
    return data


@pytest.mark.parametrize("name", list(CASES))
def test_figures_match_statvfs(df_runs, name):
    _, unit, title = CASES[name]
    status, out, err = df_runs["by_name"][name]
    assert (status, err) == (0, "")
    assert out == HEADER.format("", title) + expected_row(df_runs, df_runs["mnt"], unit)


def test_figures_are_not_trivial(df_runs):
    # 1.5 MiB with about 300 kB in use: every column and the percentage count.
    row = expected_row(df_runs, df_runs["mnt"], 0).split()
    assert row[1] == "1.5M" and row[2] != "0" and row[4] not in ("0%", "100%")


def test_listing_shows_real_file_systems_only(df_runs):
    status, out, err = df_runs["by_name"]["listing"]
    assert out.startswith(HEADER.format("", "1k-blocks"))
    assert expected_row(df_runs, df_runs["mnt"], 1024) in out
    mount_points = [line.split()[-1] for line in out.splitlines()[1:]]
    assert "/proc" not in mount_points and "/sys" not in mount_points
    assert not any(line.startswith("rootfs ") for line in out.splitlines())
    assert (status, err) == (0, "")


def test_operand_without_mount_point(df_runs):
    status, out, err = df_runs["by_name"]["nowhere"]
    assert (status, out, err) == (1, HEADER.format("", "1k-blocks"), "df: /nowhere: can't find mount point.\n")
    status, out, err = df_runs["by_name"]["found and not found"]
    assert status == 1
    assert out == HEADER.format("", "1k-blocks") + expected_row(df_runs, df_runs["mnt"], 1024)
    assert err == "df: /nowhere/x: can't find mount point.\n"


def test_bad_option_shows_usage(df_runs):
    status, out, err = df_runs["by_name"]["bad option"]
    assert (status, out) == (1, "")
    assert "\n\nUsage: df [-hmk] [FILESYSTEM ...]\n\nPrint the filesystem space used and space available.\n" in err
    assert err.endswith("\t-k\tprint sizes in kilobytes(default)\n\n")
