// lsmod: the kernel's list of loaded modules.
#include "zl.h"

int lsmod_main(int, char **)
{
	puts("Module                  Size  Used by");
	zl_fflush_stdout_and_exit(zl_xprint_file_by_name("/proc/modules") < 0 ? 1 : 0);
}
