// Stand-ins for the shared user and signal look-ups until they land in core.
#include "zl.h"
#include "procs/lookups_shim.h"

#include <pwd.h>
#include <csignal>

// Turns uids into user names and converts signals between name and number. For an unknown uid the
// result is null, yet buf still holds the decimal uid. Formatted signal texts share one static
// buffer, which a later call overwrites.
char *my_getpwuid(char *buf, long uid, int size)
{
	struct passwd *pw = getpwuid(uid);
	if (pw) {
		safe_strncpy(buf, pw->pw_name, size);
		return buf;
	}
	snprintf(buf, size, "%ld", uid);
	return nullptr;
}

const char *u_signal_names(const char *text, int *number, int start)
{
	static char out[16];
	if (!text) {
		const char *name = sigabbrev_np(*number);
		if (!name)
			return nullptr;
		snprintf(out, sizeof(out), "SIG%s", name);
		return out;
	}
	if (*text >= '0' && *text <= '9') {
		*number = atoi(text);
		return sigabbrev_np(*number);
	}
	if (strncasecmp(text, "SIG", 3) == 0)
		text += 3;
	for (int i = 1; i < 64; ++i) {
		const char *name = sigabbrev_np(i);
		if (name && strcasecmp(name, text) == 0) {
			*number = i;
			// A negative start asks for the opposite form: "TERM" gives "15" instead of "SIGTERM".
			if (start < 0) {
				snprintf(out, sizeof(out), "%d", i);
				return out;
			}
			snprintf(out, sizeof(out), "SIG%s", name);
			return out;
		}
	}
	return nullptr;
}
