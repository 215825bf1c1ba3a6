// cat: copy each file (or standard input) to standard output unchanged.
#include "zl.h"
#include "applets.h"

int cat_main(int argc, char **argv)
{
	zl_getopt_ulflags(argc, argv, "u"); // -u: output is never buffered anyway
	argv += optind;
	static char dash[] = "-";
	static char *stdin_only[] = {dash, nullptr};
	if (!*argv)
		argv = stdin_only;
	int status = 0;
	for (; *argv; ++argv) {
		FILE *fp = zl_wfopen_input(*argv);
		if (!fp) {
			status = 1;
			continue;
		}
		if (zl_copyfd_eof(fileno(fp), 1) < 0)
			status = 1;
		zl_fclose_nonstdin(fp);
	}
	return status;
}
