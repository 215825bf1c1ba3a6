// init's messages: to the system log, to the console, or both.
#include "zl.h"
#include "init.h"

#include <fcntl.h>
#include <syslog.h>

void init_log(int where, const char *fmt, ...)
{
	// The leading carriage return puts the text at the start of a console
	// line whatever was printed there before.
	char buf[1024];
	buf[0] = '\r';
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(buf + 1, sizeof(buf) - 2, fmt, ap);
	va_end(ap);
	if (where & INIT_TO_LOG) {
		openlog(zl_applet_name, 0, LOG_DAEMON);
		syslog(LOG_INFO, "%s", buf);
		closelog();
	}
	if (where & INIT_TO_CONSOLE) {
		int fd = device_open("/dev/console", O_WRONLY | O_NOCTTY | O_NONBLOCK);
		if (fd >= 0) {
			size_t len = strlen(buf);
			buf[len++] = '\n';
			zl_full_write(fd, buf, len);
			close(fd);
		}
	}
}
