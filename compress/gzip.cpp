// gzip: compress files to NAME.gz (or standard output) at maximum
// compression; -d hands the command line to gunzip.
#include "zl.h"
#include "applets.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "compress/deflate.h"
#include "compress/partial_output.h"

namespace {

enum { OPT_c = 1 << 0, OPT_f = 1 << 1 };

bool refused_terminal(unsigned opt)
{
	if ((opt & OPT_f) || !isatty(1))
		return false;
	zl_error_msg("compressed data not written to a terminal. Use -f to force compression.");
	return true;
}

// Returns false when the file was skipped.
bool gzip_file(const char *name, unsigned opt)
{
	if (strcmp(name, "-") == 0) {
		if (refused_terminal(opt))
			return false;
		gz_zip(0, 1, 0, zl_msg_standard_input);
		return true;
	}
	int in_fd = open(name, O_RDONLY);
	struct stat st;
	if (in_fd < 0 || fstat(in_fd, &st) != 0)
		zl_perror_msg_and_die("%s", name);
	if (S_ISDIR(st.st_mode)) {
		zl_error_msg("%s: is a directory", name);
		close(in_fd);
		return false;
	}
	char *out_name = nullptr;
	int out_fd = 1;
	if (opt & OPT_c) {
		if (refused_terminal(opt)) {
			close(in_fd);
			return false;
		}
	} else {
		zl_xasprintf(&out_name, "%s.gz", name);
		out_fd = gz_partial_output_open(out_name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, S_IRUSR | S_IWUSR);
		if (out_fd < 0) {
			zl_perror_msg("%s", out_name);
			free(out_name);
			close(in_fd);
			return false;
		}
		fchmod(out_fd, st.st_mode & 07777);
	}
	gz_zip(in_fd, out_fd, (uint32_t)st.st_mtime, name);
	close(in_fd);
	if (out_name) {
		if (close(out_fd) != 0)
			zl_perror_msg_and_die("%s", out_name);
		gz_partial_output_done();
		free(out_name);
		// the compressed copy is complete and closed: the original can go
		if (unlink(name) != 0)
			zl_perror_msg("%s", name);
	}
	return true;
}

} // namespace

int gzip_main(int argc, char **argv)
{
	unsigned opt = 0;
	int c;
	while ((c = getopt(argc, argv, "cf123456789dq")) > 0) {
		switch (c) {
		case 'c':
			opt |= OPT_c;
			break;
		case 'f':
			opt |= OPT_f;
			break;
		case 'd':
			optind = 0; // a fresh scan of the same arguments
			return gunzip_main(argc, argv);
		case 'q':
		case '1' ... '9':
			break;
		default:
			zl_show_usage();
		}
	}
	gz_partial_output_catch_signals();
	if (optind == argc) {
		gz_zip(0, 1, 0, zl_msg_standard_input);
		return 0;
	}
	int failed = 0;
	for (int i = optind; i < argc; ++i)
		if (!gzip_file(argv[i], opt))
			failed = 1;
	return failed;
}
