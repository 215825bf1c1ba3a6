// mkdir: make directories, with -p their missing parents too.
#include "zl.h"
#include "applets.h"

namespace {

// Makes every directory operand in turn, handing zl_make_directory the parsed mode and, with -p,
// FT_RECURSE; a failure sets the exit status to 1 but the remaining operands are still tried.
const struct option mkdir_long_options[] = {
	{"mode", required_argument, nullptr, 'm'},
	{"parents", no_argument, nullptr, 'p'},
	{nullptr, 0, nullptr, 0},
};

} // namespace

int mkdir_main(int argc, char **argv)
{
	enum { OPT_m = 1 << 0, OPT_p = 1 << 1 };
	const char *mode_text = nullptr;
	zl_applet_long_options = mkdir_long_options;
	unsigned opts = zl_getopt_ulflags(argc, argv, "m:p", &mode_text);
	// Stays -1 without -m, so that an explicit mode of 0 remains distinct.
	long mode = -1;
	if (opts & OPT_m) {
		mode_t parsed = 0777;
		if (!zl_parse_mode(mode_text, &parsed))
			zl_error_msg_and_die("invalid mode `%s'", mode_text);
		mode = parsed;
	}
	argv += optind;
	if (!*argv)
		zl_show_usage();
	int status = 0;
	for (; *argv; ++argv)
		if (zl_make_directory(*argv, mode, (opts & OPT_p) ? FT_RECURSE : 0) < 0)
			status = 1;
	return status;
}
