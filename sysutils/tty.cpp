// tty: name the terminal on standard input.
#include "zl.h"
#include "applets.h"

int tty_main(int argc, char **argv)
{
	zl_default_error_retval = 2;
	bool silent = zl_getopt_ulflags(argc, argv, "s");
	zl_warn_ignoring_args(argc - optind);
	const char *name = ttyname(0);
	if (!silent)
		puts(name ? name : "not a tty");
	zl_fflush_stdout_and_exit(name ? 0 : 1);
}
