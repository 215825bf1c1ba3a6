// The running kernel's release as one comparable number.
#include "zl.h"

#include <sys/utsname.h>

int get_kernel_revision(void)
{
	struct utsname name;
	if (uname(&name) != 0) {
		zl_perror_msg("cannot get system information");
		return 0;
	}
	// "2.6.8-rc1" counts as 2.6.8; missing parts ("5.10") count as 0.
	int revision = 0;
	const char *part = name.release;
	for (int shift = 16; shift >= 0; shift -= 8) {
		revision += atoi(part) << shift;
		part = strchr(part, '.');
		if (!part)
			break;
		++part;
	}
	return revision;
}
