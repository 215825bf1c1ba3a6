// env: print the environment, or run a program in a changed one.
#include "zl.h"
#include "applets.h"

// Edits the process's own environment in place, first by the options and then by the NAME=value
// operands, and either prints the result or replaces the process with the named program. A return
// from env_main therefore means that execvp failed.
extern char **environ;

namespace {

const struct option env_long_options[] = {
	{"ignore-environment", no_argument, nullptr, 'i'},
	{"unset", required_argument, nullptr, 'u'},
	{nullptr, 0, nullptr, 0},
};

} // namespace

int env_main(int argc, char **argv)
{
	enum { OPT_i = 1 << 0 };
	llist_node *unset = nullptr;
	zl_opt_complementaly = "u*";
	zl_applet_long_options = env_long_options;
	unsigned opts = zl_getopt_ulflags(argc, argv, "+iu:", &unset);
	argv += optind;
	if (*argv && strcmp(*argv, "-") == 0) {
		opts |= OPT_i; // a lone "-" means -i
		++argv;
	}
	if (opts & OPT_i) {
		clearenv();
	} else {
		for (; unset; unset = unset->link)
			unsetenv(unset->data);
	}
	for (; *argv && strchr(*argv, '='); ++argv)
		if (putenv(*argv) != 0)
			zl_perror_msg_and_die("putenv");
	if (!*argv) {
		for (char **e = environ; e && *e; ++e)
			puts(*e);
		zl_fflush_stdout_and_exit(0);
	}
	execvp(*argv, argv);
	// Kept before zl_perror_msg, which may change errno; a missing program gives 127, any other
	// failure 126.
	int saved = errno;
	zl_perror_msg("%s", *argv);
	return saved == ENOENT ? 127 : 126;
}
