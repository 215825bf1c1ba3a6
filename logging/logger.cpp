// logger: sends its arguments, or each line of standard input, to the
// system log.
#include "zl.h"
#include "applets.h"
#include "logging/syslog_names.h"

#include <cctype>
#include <syslog.h>

namespace {

enum { OPT_p = 1 << 0, OPT_s = 1 << 1, OPT_t = 1 << 2 };

// A part of -p: a number (a facility as the already shifted code), or a name.
int decode(const char *text, int (*by_name)(const char *))
{
	if (isdigit((unsigned char)*text))
		return atoi(text);
	return by_name(text);
}

// Names and numbers can give the same result: "daemon.err" and "24.3" both yield 27. Without a dot
// the whole argument is the level and the facility stays LOG_USER, so "err" yields 11.
int parse_priority(const char *arg)
{
	int facility = LOG_USER;
	const char *level_text = arg;
	if (const char *dot = strchr(arg, '.')) {
		char *facility_text = zl_xstrndup(arg, (int)(dot - arg));
		facility = decode(facility_text, syslog_facility_code);
		if (facility < 0)
			zl_error_msg_and_die("unknown facility name: %s", facility_text);
		free(facility_text);
		level_text = dot + 1;
	}
	int level = decode(level_text, syslog_level_code);
	if (level < 0)
		zl_error_msg_and_die("unknown priority name: %s", arg);
	return (facility & LOG_FACMASK) | (level & LOG_PRIMASK);
}

void log_input_lines(int priority)
{
	char line[1024];
	size_t n = 0;
	for (;;) {
		int c = getchar();
		// A full buffer is sent at 1023 characters, leaving room for the NUL; end of input also
		// sends a last line that has no newline. Blank lines send nothing.
		if (c == EOF || c == '\n' || n == sizeof(line) - 1) {
			line[n] = '\0';
			if (n)
				syslog(priority, "%s", line);
			n = 0;
			if (c == EOF)
				return;
			if (c == '\n')
				continue;
		}
		line[n++] = (char)c; // a character past the limit begins the next message
	}
}

} // namespace

int logger_main(int argc, char **argv)
{
	char tag[128];
	char *priority_arg, *tag_arg;
	my_getpwuid(tag, geteuid(), sizeof(tag));
	uint32_t opts = zl_getopt_ulflags(argc, argv, "p:st:", &priority_arg, &tag_arg);
	int priority = LOG_USER | LOG_NOTICE;
	int log_options = 0;
	if (opts & OPT_p)
		priority = parse_priority(priority_arg);
	if (opts & OPT_s)
		log_options |= LOG_PERROR;
	if (opts & OPT_t)
		safe_strncpy(tag, tag_arg, sizeof(tag));

	// openlog may keep the pointer rather than copy the tag, so the array must outlive the syslog
	// calls below.
	openlog(tag, log_options, priority | LOG_FACMASK);
	if (optind < argc) {
		size_t len = 0;
		// The extra byte per argument is the blank after it or, for the last, the NUL: "a" and
		// "bc" need 2 + 3 = 5.
		for (int i = optind; i < argc; ++i)
			len += strlen(argv[i]) + 1;
		char *message = (char *)xmalloc(len);
		char *p = message;
		for (int i = optind; i < argc; ++i) {
			if (i > optind)
				*p++ = ' ';
			p = stpcpy(p, argv[i]);
		}
		// The fixed format keeps any % in the message literal.
		syslog(priority, "%s", message);
	} else {
		log_input_lines(priority);
	}
	closelog();
	return 0;
}
