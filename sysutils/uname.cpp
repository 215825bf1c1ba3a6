// uname: print fields of the system's identification.
#include "zl.h"
#include "applets.h"

#include <sys/utsname.h>

int uname_main(int argc, char **argv)
{
	// One bit for each field, in the order of fields[] below, then -a.
	enum { OPT_s = 1 << 0, OPT_a = 1 << 6 };
	unsigned opts = zl_getopt_ulflags(argc, argv, "snrvmpa");
	if (optind < argc)
		zl_show_usage();
	struct utsname name;
	if (uname(&name) < 0)
		zl_error_msg_and_die("cannot get system name");
	// -p: the kernel does not name the processor; "unknown" is the fixed
	// answer scripts expect rather than an empty field.
	const char *fields[] = {name.sysname, name.nodename, name.release,
	                        name.version, name.machine, "unknown"};
	if (opts & OPT_a)
		opts = OPT_a - 1;
	else if (!opts)
		opts = OPT_s;
	const char *sep = "";
	for (unsigned i = 0; i < 6; ++i) {
		if (opts & (1u << i)) {
			fputs(sep, stdout);
			fputs(fields[i], stdout);
			sep = " ";
		}
	}
	putchar('\n');
	zl_fflush_stdout_and_exit(0);
}
