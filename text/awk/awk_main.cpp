// awk applet entry: options, program texts, ARGV, then the run.
#include "text/awk/awk.h"
#include "applets.h"

#include <cctype>
#include <fcntl.h>

extern char **environ;

namespace awk {

bool is_var_assignment_arg(const char *text)
{
	if (!(isalpha((unsigned char)*text) || *text == '_'))
		return false;
	const char *p = text;
	while (isalnum((unsigned char)*p) || *p == '_')
		++p;
	if (*p != '=')
		return false;
	char *name = zl_xstrndup(text, (int)(p - text));
	const char *v = p + 1;
	size_t cap = strlen(v) + 1, n = 0;
	char *value = (char *)xmalloc(cap);
	while (*v) {
		if (*v == '\\' && v[1]) {
			const char *q = v + 1;
			char c = zl_process_escape_sequence(&q);
			if (q == v + 1) { // not an escape: the character without its backslash
				c = v[1];
				q = v + 2;
			}
			value[n++] = c;
			v = q;
		} else {
			value[n++] = *v++;
		}
	}
	set_input(var_cell(name), value, n);
	free(name);
	free(value);
	return true;
}

namespace {

char *read_program_file(const char *name)
{
	int fd = strcmp(name, "-") == 0 ? 0 : open(name, O_RDONLY);
	if (fd < 0)
		zl_perror_msg_and_die("%s", name);
	size_t len;
	char *text = zl_read_fd_to_end(fd, &len);
	if (!text)
		zl_perror_msg_and_die("%s", name);
	if (fd)
		close(fd);
	return text;
}

} // namespace

} // namespace awk

int awk_main(int argc, char **argv)
{
	using namespace awk;
	stack_start();
	values_start(environ);
	if (!isatty(1))
		setvbuf(stdout, nullptr, _IOFBF, 64 * 1024);
	bool have_program = false;
	int opt;
	optind = 1;
	while ((opt = getopt(argc, argv, "+F:v:f:W:")) != -1) {
		switch (opt) {
		case 'F':
			set_text(sv.FS, optarg, strlen(optarg));
			break;
		case 'v':
			if (!is_var_assignment_arg(optarg))
				zl_show_usage();
			break;
		case 'f': {
			char *text = read_program_file(optarg);
			parse_source_text(text, optarg);
			free(text);
			have_program = true;
			break;
		}
		case 'W':
			// The newline at the end (an empty line follows) belongs to the warning
			// as callers have always seen it.
			zl_error_msg("Warning: unrecognized option '-W %s' ignored\n", optarg);
			break;
		default:
			zl_show_usage();
		}
	}
	if (!have_program) {
		if (optind >= argc)
			zl_show_usage();
		char *text = zl_xstrdup(argv[optind++]);
		// The name error lines give a program from the command line (see awk_error).
		parse_source_text(text, "cmd. line");
		free(text);
	}
	set_num(sv.ARGC, argc - optind + 1);
	Hash *av = array_of(sv.ARGV);
	set_input(&hash_get(av, "0", 1)->val, "awk", 3);
	for (int i = optind; i < argc; ++i) {
		char key[16];
		int k = snprintf(key, sizeof key, "%d", i - optind + 1);
		set_input(&hash_get(av, key, k)->val, argv[i], strlen(argv[i]));
	}
	run_program();
	return 0;
}
