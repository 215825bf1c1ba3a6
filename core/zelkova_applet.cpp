// The `zelkova` applet: lists the applets, or runs the one named by the
// first argument after shifting the command line in place, so that the
// process's command line then begins with the applet's name.
#include "dispatch.h"
#include "applets.h"

namespace {

void list_applets(void)
{
	int limit = get_terminal_width_height(0, nullptr, nullptr) - 20;
	fprintf(stderr,
		"%s\n\nUsage: zelkova [function] [arguments]...\n   or: [function] [arguments]...\n\n"
		"\tZelkova is a multi-call binary that combines many common Unix\n"
		"\tutilities into a single executable.  Most people will create a\n"
		"\tlink to zelkova for each function they wish to use, and Zelkova\n"
		"\twill act like whatever it was invoked as.\n\nCurrently defined functions:\n",
		zl_msg_full_version);
	int col = 0;
	for (const zl_applet *a = applets; a->name; ++a) {
		col += fprintf(stderr, "%s%s", col == 0 ? "\t" : ", ", a->name);
		if (col > limit && a[1].name) {
			fputs(",\n", stderr);
			col = 0;
		}
	}
	fputs("\n\n", stderr);
	exit(0);
}

// argv[1..argc-1] become argv[0..argc-2]; the strings move down over
// argv[0] and the freed tail is zeroed.
void shift_arguments(int argc, char **argv)
{
	ptrdiff_t gap = argv[1] - argv[0];
	char *end = argv[argc - 1] + strlen(argv[argc - 1]);
	size_t len = end - argv[1];
	memmove(argv[0], argv[1], len);
	memset(argv[0] + len, 0, gap);
	memmove(&argv[0], &argv[1], argc * sizeof(char *));
	for (int i = 0; i < argc - 1; ++i)
		argv[i] -= gap;
}

} // namespace

int zelkova_main(int argc, char **argv)
{
	if (been_there_done_that == 1 || argc <= 1)
		list_applets();
	been_there_done_that = 1;
	shift_arguments(argc, argv);
	return zl_main(argc - 1, argv);
}
