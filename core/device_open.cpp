// Opening a device node that may be briefly busy.
#include "zl.h"

#include <fcntl.h>

int device_open(const char *device, int flags)
{
	// Non-blocking, so that a terminal without carrier does not hang us.
	int fd = -1;
	for (int tries = 0; tries < 5 && fd < 0; ++tries)
		fd = open(device, flags | O_NONBLOCK, 0600);
	if (fd >= 0 && !(flags & O_NONBLOCK))
		fcntl(fd, F_SETFL, flags);
	return fd;
}
