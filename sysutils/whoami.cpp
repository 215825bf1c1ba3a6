// whoami: the name of the effective user.
#include "zl.h"
#include "applets.h"

int whoami_main(int argc, char **)
{
	if (argc > 1)
		zl_show_usage();
	puts(my_getpwuid(nullptr, geteuid(), -1));
	zl_fflush_stdout_and_exit(0);
}
