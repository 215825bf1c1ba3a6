// dirname: a name without its last component.
#include "zl.h"
#include "applets.h"

#include <libgen.h>

int dirname_main(int argc, char **argv)
{
	if (argc != 2)
		zl_show_usage();
	puts(dirname(argv[1]));
	zl_fflush_stdout_and_exit(0);
}
