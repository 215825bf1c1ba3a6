// The login banner: the issue file copied to the terminal with its
// backslash and percent escapes replaced by system facts.
#include "zl.h"

#include <ctime>
#include <sys/utsname.h>

namespace {

void put_time(const char *format, const struct tm *when)
{
	char buf[64];
	if (strftime(buf, sizeof(buf), format, when))
		fputs(buf, stdout);
}

void put_escape(int c, const struct utsname *uts, const struct tm *now, const char *tty_name)
{
	char buf[256];
	switch (c) {
	case 's': fputs(uts->sysname, stdout); break;
	case 'n': fputs(uts->nodename, stdout); break;
	case 'r': fputs(uts->release, stdout); break;
	case 'v': fputs(uts->version, stdout); break;
	case 'm': fputs(uts->machine, stdout); break;
	case 'D':
	case 'o':
		buf[0] = '\0';
		getdomainname(buf, sizeof(buf) - 1);
		buf[sizeof(buf) - 1] = '\0';
		fputs(buf, stdout);
		break;
	case 'd': put_time("%A, %d %B %Y", now); break;
	case 't': put_time("%H:%M:%S", now); break;
	case 'h':
		buf[0] = '\0';
		gethostname(buf, sizeof(buf) - 1);
		buf[sizeof(buf) - 1] = '\0';
		fputs(buf, stdout);
		break;
	case 'l':
		if (tty_name)
			fputs(tty_name, stdout);
		break;
	default: putchar(c); break;
	}
}

} // namespace

void print_login_issue(const char *issue_file, const char *tty_name)
{
	time_t t = time(nullptr);
	struct tm now;
	localtime_r(&t, &now);
	struct utsname uts;
	if (uname(&uts) != 0)
		memset(&uts, 0, sizeof(uts));
	fputs("\r\n", stdout);

	FILE *fp = fopen(issue_file, "r");
	if (!fp)
		return;
	// The terminal may be in raw mode: every newline gets its carriage return.
	int c;
	while ((c = getc(fp)) != EOF) {
		if (c == '\n') {
			fputs("\n\r", stdout);
		} else if (c == '\\' || c == '%') {
			int next = getc(fp);
			// An escape character at the very end stands for itself.
			if (next == EOF)
				putchar(c);
			else
				put_escape(next, &uts, &now, tty_name);
		} else {
			putchar(c);
		}
	}
	fclose(fp);
	fflush(stdout);
}
