"""Shell jobs, waiting, signals and traps."""
import pytest


# A busy loop that ends by itself, then signals the shell that started it.
SIGNAL_LATER = ('sh -c "i=0; while :; do i=\\$((i+1)); case \\$i in 20000) break;; esac; done; '
                'kill -USR1 $$" &')


@pytest.mark.parametrize("script, err, status", [
    # A foreground child killed by a signal: its description, 128 + signal.
    ('sh -c "kill \\$\\$"; exit $?', "Terminated\n", 143),
    # SIGINT and SIGPIPE are reported by status only.
    ('sh -c "kill -INT \\$\\$"; exit $?', "", 130),
    ('sh -c "kill -PIPE \\$\\$"; exit $?', "", 141),
    ('sh -c "exit 3" & wait $!; exit $?', "", 3),
    ('sh -c "exit 3" & sh -c "exit 4" & wait; exit $?', "", 0),
    ("wait 99999; exit $?", "", 127),
    ("wait %3", "wait: 1: No such job: %3\n", 2),
    ("wait abc", "wait: 1: Illegal number: abc\n", 2),
    ("sh -c 'exit 5' & exit $(($! > 0 ? 6 : 7))", "", 6),
    # A trapped signal ends a wait; the trap runs after it.
    ('trap "kill \\$pid; exit 42" USR1; sh -c "while :; do :; done" & pid=$!; '
     + SIGNAL_LATER + " wait $pid; exit 1", "", 42),
    ('trap ":" USR1; sh -c "while :; do :; done" & pid=$!; '
     + SIGNAL_LATER + " wait $pid; w=$?; kill $pid; exit $((w > 128 ? 7 : 1))", "", 7),
    ("trap 'exit 9' USR1; kill -USR1 $$; exit 1", "", 9),
    ("trap '' USR1; kill -USR1 $$; exit 3", "", 3),
    ("trap 'exit 8' USR1; trap - USR1; trap '' USR1; kill -USR1 $$; exit 4", "", 4),
    ("trap 'exit 1' NOSUCH", "trap: 1: NOSUCH: bad trap\n", 2),
    # Ignored signals stay ignored in children; set traps do not.
    ("trap '' INT; sh -c 'kill -INT $$; exit 4'", "", 4),
])
def test_jobs_and_traps(run, script, err, status):
    r = run("sh", "-c", script, argv0="sh", timeout=20)
    assert r.status == status, r.stderr
    if err is not None:
        assert r.stderr == err


def test_trap_listing(run):
    r = run("sh", "-c", "trap 'echo it'\"'\"'s' USR1 EXIT; trap ':' 0; trap", argv0="sh")
    assert r.stdout == "trap -- ':' EXIT\ntrap -- 'echo it'\"'\"'s' SIGUSR1\n"
