// Dispatch: from the name the program was started under to the applet's
// entry function, with --help handled here once for every applet.
#include "dispatch.h"
#include "applets.h"

#include <sys/ioctl.h>

const char *zl_applet_name;
const zl_applet *current_applet;
int lookup_depth;
int been_there_done_that;

const zl_applet *lookup_applet(const char *name)
{
	unsigned lo = 0, hi = zl_applet_count;
	while (lo < hi) {
		unsigned mid = lo + (hi - lo) / 2;
		int cmp = strcmp(name, applets[mid].name);
		if (cmp == 0)
			return &applets[mid];
		if (cmp < 0)
			hi = mid;
		else
			lo = mid + 1;
	}
	return nullptr;
}

int zl_main(int argc, char **argv)
{
	const char *s = argv[0];
	if (*s == '-')
		++s;
	zl_applet_name = s;
	for (; *s; ++s)
		if (*s == '/')
			zl_applet_name = s + 1;
	run_applet_by_name(zl_applet_name, argc, argv);
	zl_error_msg_and_die("applet not found");
}

void run_applet_by_name(const char *name, int argc, char **argv)
{
	++lookup_depth;
	current_applet = lookup_applet(name);
	if (current_applet) {
		zl_applet_name = current_applet->name;
		if (argc > 1 && strcmp(argv[1], "--help") == 0) {
			if (current_applet->entry == zelkova_main)
				current_applet = argc > 2 ? lookup_applet(argv[2]) : nullptr;
			if (current_applet)
				zl_show_usage();
			been_there_done_that = 1;
			zelkova_main(0, nullptr);
		}
		exit(current_applet->entry(argc, argv));
	}
	if (lookup_depth == 1)
		run_applet_by_name("zelkova", argc, argv);
	--lookup_depth;
}

int get_terminal_width_height(int fd, int *width, int *height)
{
	// Without a terminal the size stays 0 and takes the defaults below.
	struct winsize win = {};
	if (ioctl(fd, TIOCGWINSZ, &win) != 0)
		win = {};
	if (win.ws_row < 2)
		win.ws_row = 24;
	if (win.ws_col < 2)
		win.ws_col = 80;
	if (height)
		*height = win.ws_row;
	if (width)
		*width = win.ws_col;
	return win.ws_col;
}

namespace {

// The text of entry i is found by skipping i NUL-terminated texts.
const char *usage_text_of(const zl_applet *applet)
{
	const char *text = usage_texts;
	for (ptrdiff_t i = applet - applets; i > 0; --i)
		text += strlen(text) + 1;
	return text;
}

} // namespace

void zl_show_usage(void)
{
	const char *text = usage_text_of(current_applet);
	fflush(stdout);
	// The text without help takes neither the name nor the text.
	fprintf(stderr, *text == '\b' ? "%s\n\nNo help available.\n\n" : "%s\n\nUsage: %s %s\n\n",
	        zl_msg_full_version, current_applet->name, text);
	zl_exit(zl_default_error_retval);
}
