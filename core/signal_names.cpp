// Signal names and numbers in both directions, for kill, trap and friends.
// Where two names share a number the first one listed wins (ABRT over IOT).
#include "zl.h"

#include <csignal>
#include <strings.h>

namespace {

struct signal_name {
	const char *name;
	int number;
};

// EXIT has to stay first: first_entry skips it by position, while find_name and full_name
// recognise it by address. The null name ends each search.
const signal_name signal_table[] = {
	{"EXIT", 0},
	{"HUP", SIGHUP}, {"INT", SIGINT}, {"QUIT", SIGQUIT}, {"ILL", SIGILL},
	{"ABRT", SIGABRT}, {"FPE", SIGFPE}, {"KILL", SIGKILL}, {"SEGV", SIGSEGV},
	{"PIPE", SIGPIPE}, {"ALRM", SIGALRM}, {"TERM", SIGTERM}, {"USR1", SIGUSR1},
	{"USR2", SIGUSR2}, {"CHLD", SIGCHLD}, {"CONT", SIGCONT}, {"STOP", SIGSTOP},
	{"TSTP", SIGTSTP}, {"TTIN", SIGTTIN}, {"TTOU", SIGTTOU}, {"TRAP", SIGTRAP},
	{"IOT", SIGIOT},
#ifdef SIGEMT
	{"EMT", SIGEMT},
#endif
	{"BUS", SIGBUS}, {"SYS", SIGSYS}, {"URG", SIGURG}, {"IO", SIGIO},
	{"POLL", SIGPOLL}, {"CLD", SIGCLD}, {"XCPU", SIGXCPU}, {"XFSZ", SIGXFSZ},
	{"VTALRM", SIGVTALRM}, {"PROF", SIGPROF}, {"PWR", SIGPWR}, {"WINCH", SIGWINCH},
	{nullptr, 0},
};

// The longest text, "SIGVTALRM", takes 10 bytes with its NUL.
char result_buf[16];

// The search starts at EXIT only when the caller admits it (start 0).
const signal_name *first_entry(int start)
{
	return start ? signal_table + 1 : signal_table;
}

const signal_name *find_number(int number, int start)
{
	for (const signal_name *s = first_entry(start); s->name; ++s)
		if (s->number == number)
			return s;
	return nullptr;
}

const signal_name *find_name(const char *text, int start)
{
	for (const signal_name *s = first_entry(start); s->name; ++s) {
		if (strcasecmp(text, s->name) == 0)
			return s;
		// "sigint" finds INT by skipping three characters; the address test keeps "SIGEXIT" from
		// matching.
		if (s != signal_table && strncasecmp(text, "SIG", 3) == 0 && strcasecmp(text + 3, s->name) == 0)
			return s;
	}
	return nullptr;
}

const char *full_name(const signal_name *s)
{
	if (s == signal_table)
		return "EXIT";
	snprintf(result_buf, sizeof(result_buf), "SIG%s", s->name);
	return result_buf;
}

} // namespace

const char *u_signal_names(const char *text, int *signo, int start)
{
	if (!text) {
		const signal_name *s = find_number(*signo, start);
		return s ? full_name(s) : nullptr;
	}
	// For a number the result is the bare name, so "9" stores 9 and gives "KILL", and "0" finds
	// EXIT whatever start is. A number up to 127 that the table lacks is still stored in *signo,
	// although the result is null.
	if (*text >= '0' && *text <= '9') {
		char *end;
		long number = strtol(text, &end, 10);
		// Digits too large for a long come back as LONG_MAX and are refused by the same bound.
		if (*end || number > 127)
			return nullptr;
		*signo = (int)number;
		const signal_name *s = find_number(*signo, 0);
		return s ? s->name : nullptr;
	}
	const signal_name *s = find_name(text, start);
	if (!s)
		return nullptr;
	*signo = s->number;
	// With a negative start "TERM" gives "15"; otherwise it gives "SIGTERM".
	if (start < 0) {
		snprintf(result_buf, sizeof(result_buf), "%d", s->number);
		return result_buf;
	}
	return full_name(s);
}
