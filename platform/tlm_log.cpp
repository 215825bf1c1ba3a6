// Platform logging through the system log, filtered by level.
#include "tlm.h"

#include <cstdarg>
#include <cstdio>
#include <syslog.h>

namespace {

// Messages whose level number exceeds this one are dropped before formatting; the others are cut
// to 511 bytes and sent to syslog with their function and line.
int log_level = LOG_ERR;

} // namespace

void tlmLog_init(int)
{
	openlog(nullptr, LOG_PID, LOG_DAEMON);
}

void tlmLog_setLevel(int level)
{
	log_level = level;
}

void log_log(int level, const char *func, int line, const char *fmt, ...)
{
	if (level > log_level)
		return;
	char text[512];
	va_list ap;
	va_start(ap, fmt);
	vsnprintf(text, sizeof(text), fmt, ap);
	va_end(ap);
	syslog(level, "%s:%d: %s", func, line, text);
}
