// pwd: print the current directory.
#include "zl.h"
#include "applets.h"

int pwd_main(int, char **)
{
	char *cwd = xgetcwd();
	if (!cwd)
		return 1;
	puts(cwd);
	zl_fflush_stdout_and_exit(0);
}
