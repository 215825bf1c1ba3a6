// The -m MODE option shared by the node-making applets.
#include "zl.h"

#include <sys/stat.h>

mode_t getopt_mk_fifo_nod(int argc, char **argv)
{
	mode_t mode = 0666;
	int opt;
	while ((opt = getopt(argc, argv, "m:")) > 0) {
		if (opt != 'm')
			zl_show_usage();
		mode = 0666;
		if (!zl_parse_mode(optarg, &mode))
			zl_show_usage();
		// The node gets exactly the mode asked for, not one narrowed by the umask.
		umask(0);
	}
	return mode;
}
