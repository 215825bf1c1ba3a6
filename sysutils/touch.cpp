// touch: set file times to now, creating missing files unless -c.
#include "zl.h"
#include "applets.h"

#include <fcntl.h>
#include <utime.h>

int touch_main(int argc, char **argv)
{
	bool no_create = zl_getopt_ulflags(argc, argv, "c");
	argv += optind;
	if (!*argv)
		zl_show_usage();
	int status = 0;
	for (; *argv; ++argv) {
		if (utime(*argv, nullptr) == 0)
			continue;
		if (errno == ENOENT) {
			if (no_create)
				continue;
			int fd = open(*argv, O_RDWR | O_CREAT, 0666);
			if (fd >= 0 && close(fd) == 0)
				continue;
		}
		zl_perror_msg("%s", *argv);
		status = 1;
	}
	return status;
}
