// kill and killall: send a signal to processes by pid or by name.
#include "zl.h"
#include "procs/procps.h"

#include <climits>
#include <csignal>

namespace {

// kill -l: every named signal in columns, or each argument converted
// between name and number.
int list_signals(char **names)
{
	if (!*names) {
		int used = 0;
		for (int signo = 1; signo < 128; ++signo) {
			const char *name = u_signal_names(nullptr, &signo, 1);
			if (!name)
				continue;
			used += printf("%2d) %-16s", signo, name);
			if (used > 60) {
				putchar('\n');
				used = 0;
			}
		}
		putchar('\n');
	}
	for (; *names; ++names) {
		int signo;
		if (const char *converted = u_signal_names(*names, &signo, -1))
			puts(converted);
	}
	return zl_xfflush_stdout();
}

// A pid is a whole number that fits a pid: "08" or "1x" must not turn
// into 0 (the process group) and an overflow must not become -1 (every
// process).
pid_t parse_pid(const char *text)
{
	if (*text < '0' || *text > '9')
		zl_error_msg_and_die("Bad PID '%s'", text);
	char *end;
	errno = 0;
	long pid = strtol(text, &end, 0);
	if (*end || errno || pid > INT_MAX)
		zl_error_msg_and_die("Bad PID '%s'", text);
	return (pid_t)pid;
}

int kill_by_name(const char *name, int signo, bool quiet)
{
	int failures = 0;
	long *pids = find_pid_by_name(name);
	if (pids[0] == -1) {
		++failures;
		if (!quiet)
			zl_error_msg("%s: no process killed", name);
	}
	pid_t self = getpid();
	for (long *p = pids; *p > 0; ++p) {
		if (*p == self)
			continue;
		if (kill((pid_t)*p, signo) != 0) {
			++failures;
			if (!quiet)
				zl_perror_msg("Could not kill pid '%ld'", *p);
		}
	}
	free(pids);
	return failures;
}

} // namespace

int kill_main(int argc, char **argv)
{
	bool by_name = strcmp(zl_applet_name, "killall") == 0;
	bool quiet = false;
	int signo = SIGTERM;

	if (argc < 2)
		zl_show_usage();
	++argv;
	if (strcmp(*argv, "-l") == 0)
		return list_signals(argv + 1);
	if (strcmp(*argv, "-q") == 0) {
		quiet = true;
		++argv;
	}
	if (*argv && **argv == '-') {
		const char *name = *argv + 1;
		if (!u_signal_names(name, &signo, 0))
			zl_error_msg_and_die("bad signal name '%s'", name);
		++argv;
	}

	int failures = 0;
	for (; *argv; ++argv) {
		if (by_name) {
			failures += kill_by_name(*argv, signo, quiet);
		} else {
			pid_t pid = parse_pid(*argv);
			if (kill(pid, signo) != 0) {
				++failures;
				zl_perror_msg("Could not kill pid '%d'", (int)pid);
			}
		}
	}
	// An exit status is only 8 bits: 256 failures must not read as success.
	return failures < 255 ? failures : 255;
}
