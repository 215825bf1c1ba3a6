// mknod: make a FIFO or a device node.
#include "zl.h"
#include "applets.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

// Makes one node from a name, a type letter and, for devices, a major and minor number of 0 to 255
// each.
int mknod_main(int argc, char **argv)
{
	static const char types[] = "pcub";
	static const mode_t type_bits[] = {S_IFIFO, S_IFCHR, S_IFCHR, S_IFBLK};
	mode_t mode = getopt_mk_fifo_nod(argc, argv);
	argv += optind;
	argc -= optind;
	// An empty type must stop here: strchr would match the terminating NUL and index past
	// type_bits.
	if (argc < 2 || !argv[1][0])
		zl_show_usage();
	const char *type = strchr(types, argv[1][0]);
	if (!type)
		zl_show_usage();
	dev_t dev = 0;
	if (*type == 'p') {
		if (argc != 2)
			zl_show_usage();
	} else {
		if (argc != 4)
			zl_show_usage();
		unsigned long major = zl_xgetularg10_bnd(argv[2], 0, 255);
		unsigned long minor = zl_xgetularg10_bnd(argv[3], 0, 255);
		dev = makedev(major, minor);
	}
	if (mknod(argv[0], mode | type_bits[type - types], dev) < 0)
		zl_perror_msg_and_die("%s", argv[0]);
	return 0;
}
