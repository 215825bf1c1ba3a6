// sed: the stream editor. Reads the options and the script, then runs the
// script over each input file, or rewrites each file in place with -i.
#include "sed.h"
#include "applets.h"

#include <fcntl.h>

namespace {

enum { OUTPUT_BUFFER = 64 * 1024 };

// Script text from the command line: each of its lines is a script line.
void parse_text(const char *text)
{
	for (;;) {
		const char *nl = strchr(text, '\n');
		if (!nl) {
			sed_parse_line(text);
			return;
		}
		char *line = zl_xstrndup(text, (int)(nl - text));
		sed_parse_line(line);
		free(line);
		text = nl + 1;
	}
}

// -f FILE; true if it held at least one line.
bool parse_file(const char *name)
{
	FILE *fp = zl_xfopen(name, "r");
	bool any = false;
	char *line;
	while ((line = zl_get_chomped_line_from_file(fp))) {
		sed_parse_line(line);
		free(line);
		any = true;
	}
	// A script that could not be read to its end is no script to run.
	if (ferror(fp))
		zl_perror_msg_and_die("%s", name);
	fclose(fp);
	return any;
}

void process_named_file(const char *name)
{
	bool is_stdin = !strcmp(name, "-");
	int fd = is_stdin ? STDIN_FILENO : open(name, O_RDONLY);
	if (fd < 0) {
		zl_perror_msg("%s", name);
		sed.status = 1;
		return;
	}
	if (!sed_process_file(fd, is_stdin ? zl_msg_standard_input : name))
		sed.status = 1;
}

} // namespace

int sed_main(int argc, char **argv)
{
	if (argc == 2 && !strcmp(argv[1], "--version")) {
		puts("This is not GNU sed version 4.0");
		sed_finish_outputs();
		return 0;
	}
	sed.out = &sed_stdout;
	bool have_script = false;
	int opt;
	while ((opt = getopt(argc, argv, "irne:f:")) > 0) {
		switch (opt) {
		case 'i':
			sed.in_place = true;
			break;
		case 'r':
			sed.regex_flags |= REG_EXTENDED;
			break;
		case 'n':
			sed.quiet = true;
			break;
		case 'e':
			parse_text(optarg);
			have_script = true;
			break;
		case 'f':
			have_script |= parse_file(optarg);
			break;
		default:
			zl_show_usage();
		}
	}
	if (!have_script) {
		if (optind >= argc)
			zl_show_usage();
		parse_text(argv[optind++]);
	}
	sed_parse_line("");

	if (!isatty(STDOUT_FILENO))
		setvbuf(stdout, (char *)xmalloc(OUTPUT_BUFFER), _IOFBF, OUTPUT_BUFFER);
	if (optind >= argc) {
		if (sed.in_place) {
			fprintf(stderr, "%s: Filename required for -i\n", zl_applet_name);
			return 1;
		}
		process_named_file("-");
	}
	for (; optind < argc; ++optind) {
		if (sed.in_place)
			sed_edit_in_place(argv[optind]);
		else
			process_named_file(argv[optind]);
	}
	sed_finish_outputs();
	return sed.status;
}
