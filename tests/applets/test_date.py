"""date: formats, date strings and clock setting. The base time comes from a
reference file (-r) with a fixed modification time, so every output is
exact; the clock is only ever "set" where setting is forbidden."""
import os
import subprocess
import time

import pytest

# Mon Oct  8 01:39:00 UTC 2012
BASE = 1349660340
UTC = {"TZ": "UTC0"}
PLUS2 = {"TZ": "ABC-2"}  # two hours east of UTC, no zone files needed

NO_CLOCK = ["setpriv", "--inh-caps=-sys_time", "--bounding-set=-sys_time", "--"]
CAP_SYS_TIME = 25


@pytest.fixture
def ref(tmp_path):
    f = tmp_path / "ref"
    f.write_text("")
    os.utime(f, (BASE, BASE))
    return str(f)


@pytest.mark.parametrize(
    "args, env, out",
    [
        ([], UTC, "Mon Oct  8 01:39:00 UTC 2012"),
        ([], PLUS2, "Mon Oct  8 03:39:00 ABC 2012"),
        (["-u"], PLUS2, "Mon Oct  8 01:39:00 UTC 2012"),
        (["-I"], PLUS2, "2012-10-08"),
        (["-u", "-I"], UTC, "2012-10-08"),
        (["-Idate"], UTC, "2012-10-08"),
        (["-Ih"], PLUS2, "2012-10-08T03+0200"),
        (["-Ihours", "-u"], PLUS2, "2012-10-08T01Z"),
        (["-Iminutes", "-u"], UTC, "2012-10-08T01:39Z"),
        (["-Imin"], PLUS2, "2012-10-08T03:39+0200"),
        (["-Is"], PLUS2, "2012-10-08T03:39:00+0200"),
        (["-Iseconds", "-u"], PLUS2, "2012-10-08T01:39:00Z"),
        (["-R"], PLUS2, "Mon, 08 Oct 2012 03:39:00 +0200"),
        (["-R", "-u"], PLUS2, "Mon, 08 Oct 2012 01:39:00 GMT"),
        (["-R", "-Is", "-u"], UTC, "2012-10-08T01:39:00Z"),
        (["+%f"], UTC, "2012.10.08-01:39:00"),
        (["+%f and more"], UTC, "2012.10.08-01:39:00"),
        (["+%Y|%j|%H"], PLUS2, "2012|282|03"),
        (["+"], UTC, ""),
        (["+%Y", "ignored"], UTC, "2012"),
        (["-d", "12:30"], UTC, "Mon Oct  8 12:30:00 UTC 2012"),
        (["-d", "12:30:15"], UTC, "Mon Oct  8 12:30:15 UTC 2012"),
        (["-d", "10.9-12:30"], UTC, "Tue Oct  9 12:30:00 UTC 2012"),
        (["-d", "2.29-1:02:03"], UTC, "Wed Feb 29 01:02:03 UTC 2012"),
        (["-d", "2013.1.2-3:04:05"], UTC, "Wed Jan  2 03:04:05 UTC 2013"),
        (["-d", "2013.1.2-3:04"], UTC, "Wed Jan  2 03:04:00 UTC 2013"),
        (["-d", "10.8-25:61"], UTC, "Tue Oct  9 02:01:00 UTC 2012"),
        (["-d", "01020304"], UTC, "Mon Jan  2 03:04:00 UTC 2012"),
        (["-d", "010203042013"], UTC, "Wed Jan  2 03:04:00 UTC 2013"),
        (["-d", "010203042013.59"], UTC, "Wed Jan  2 03:04:59 UTC 2013"),
        (["-d", "0102030499"], UTC, "Sat Jan  2 03:04:00 UTC 1999"),
        (["-d", "12:30", "-u"], PLUS2, "Mon Oct  8 12:30:00 UTC 2012"),
        (["+%s|%%s|%%%s"], UTC, f"{BASE}|%s|%{BASE}"),
        # past January 2038: 64-bit times on every build
        (["-d", "2040.01.01-00:00"], UTC, "Sun Jan  1 00:00:00 UTC 2040"),
        (["-d", "2040.01.01-00:00", "+%s"], PLUS2, "2208981600"),
        (["-d", "2038.01.19-03:14:08", "+%s %Y"], UTC, "2147483648 2038"),
        (["-d", "010100002106", "-Is"], PLUS2, "2106-01-01T00:00:00+0200"),
    ],
)
def test_formats_and_date_strings(run, ref, args, env, out):
    r = run("date", "-r", ref, *args, env=env)
    assert (r.status, r.stderr) == (0, "")
    assert r.stdout == out + "\n"


def test_reference_file_after_2038(run, tmp_path):
    f = tmp_path / "late"
    f.write_text("")
    os.utime(f, (2208988800, 2208988800))  # 2040-01-01 00:00:00 UTC
    r = run("date", "-r", str(f), "+%s %Y-%m-%d", env=UTC)
    assert (r.status, r.stdout, r.stderr) == (0, "2208988800 2040-01-01\n", "")


def test_date_string_with_local_zone(run, ref):
    # 12:30 local in a zone two hours east is 10:30 UTC of the same day.
    r = run("date", "-r", ref, "-d", "12:30", "+%s", env=PLUS2)
    assert r.stdout == f"{BASE - (1 * 3600 + 39 * 60) + 10 * 3600 + 30 * 60}\n"


@pytest.mark.parametrize("text", ["x", "13:xx", "1008", "10081230.x", "1008123012", "1.2.3", ""])
def test_invalid_date(run, ref, text):
    r = run("date", "-r", ref, "-d", text, env=UTC)
    assert (r.status, r.stdout, r.stderr) == (1, "", f"date: invalid date `{text}'\n")


@pytest.mark.parametrize(
    "args",
    [["-d", "1:00", "-s", "2:00"], ["-d", "1:00", "-d", "2:00"], ["-s", "1:00", "-s", "2:00"],
     ["-Ix"], ["-Iminutesx"], ["-Isecondsx"], ["-Q"]],
)
def test_usage(run, args):
    r = run("date", *args, env=UTC)
    assert (r.status, r.stdout) == (1, "")
    assert "\n\nUsage: date [OPTION]... [MMDDhhmm[[CC]YY][.ss]] [+FORMAT]\n\n" in r.stderr
    assert r.stderr.endswith("\t-u\t\tPrints or sets Coordinated Universal Time\n\n")


def test_missing_reference_file(run, tmp_path):
    r = run("date", "-r", str(tmp_path / "none"))
    assert (r.status, r.stdout) == (1, "")
    assert r.stderr == f"date: File '{tmp_path / 'none'}' not found.\n: No such file or directory\n"


def test_current_time(run):
    before = time.time()
    r = run("date", "+%s", env=UTC)
    after = time.time()
    assert r.status == 0
    assert int(before) <= int(r.stdout) <= int(after) + 1
    fmt = "%a %b %e %H:%M:%S UTC %Y\n"
    stamps = {time.strftime(fmt, time.gmtime(t)) for t in (before, after)}
    r = run("date", env=UTC)
    assert r.stdout in stamps | {time.strftime(fmt, time.gmtime(time.time()))}


def clock_setting_forbidden():
    """True when setpriv runs programs without CAP_SYS_TIME here."""
    try:
        status = subprocess.run(NO_CLOCK + ["cat", "/proc/self/status"], capture_output=True, text=True).stdout
    except OSError:
        return False
    caps = [line.split()[1] for line in status.splitlines() if line.startswith(("CapEff:", "CapPrm:"))]
    return len(caps) == 2 and all(not (int(c, 16) >> CAP_SYS_TIME) & 1 for c in caps)


CANNOT_SET = "date: cannot set date: Operation not permitted\n"


# A clock that cannot be set is reported, and the date is still shown.
@pytest.mark.parametrize(
    "args, out, err",
    [
        (["-s", "12:00", "+%H:%M:%S"], "12:00:00\n", CANNOT_SET),
        (["100812302012.30"], "Mon Oct  8 12:30:30 UTC 2012\n", CANNOT_SET),
        (["-u", "-s", "2012.10.08-12:30:15", "+%s"], "1349699415\n", CANNOT_SET),
        (["-s", "2012.10.08-12:30", "+"], "\n", CANNOT_SET),
        (["-s", "1008123012"], "", "date: invalid date `1008123012'\n"),
    ],
)
def test_setting_the_clock_fails(bindir, args, out, err):
    if not clock_setting_forbidden():
        pytest.skip("cannot run without CAP_SYS_TIME here")
    proc = subprocess.run(NO_CLOCK + [str(bindir / "date"), *args], capture_output=True, text=True,
                          env={"PATH": "/usr/bin:/bin", "TZ": "UTC0"})
    assert (proc.returncode, proc.stdout, proc.stderr) == (1, out, err)
