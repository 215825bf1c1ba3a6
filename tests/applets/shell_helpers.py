"""Shared pieces of the shell tests: a table runner and the applets the
scripts need, which must be the project's own (reached through PATH)."""
import pytest

from conftest import applet_names

NEEDED = {"echo", "cat", "test", "[", "true", "false"}

# Cases that print through the echo, cat and test applets wait until
# those applets are part of the executable: the shell must never fall
# back to the host's programs in these tests.
needs_applets = pytest.mark.skipif(
    not NEEDED <= set(applet_names()), reason="echo, cat and test applets not built yet")


def check(run, script, stdin, out, err, status, args=(), **kw):
    kw.setdefault("argv0", "sh")
    r = run("sh", "-c", script, *args, input=stdin, **kw)
    assert (r.stdout, r.status) == (out, status), r.stderr
    if err is not None:
        assert r.stderr == err
    return r
