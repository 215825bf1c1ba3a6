// gunzip and zcat: decompress gzip members (any number of them one after
// another, as cat a.gz b.gz gives) and .Z files.
#include "zl.h"
#include "applets.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "compress/gz_input.h"
#include "compress/gzip_member.h"
#include "compress/partial_output.h"
#include "compress/unlzw.h"

namespace {

enum { OPT_c = 1 << 0, OPT_f = 1 << 1, OPT_t = 1 << 2 };
enum { LZW_MAGIC2 = 0x9d };

gz_input input;

// NAME.gz and NAME.Z give NAME, NAME.tgz gives NAME.tar.
char *output_name(const char *name)
{
	const char *dot = strrchr(name, '.');
	if (dot && (strcmp(dot, ".gz") == 0 || strcmp(dot, ".Z") == 0))
		return zl_xstrndup(name, dot - name);
	if (dot && strcmp(dot, ".tgz") == 0) {
		char *out;
		zl_xasprintf(&out, "%.*s.tar", (int)(dot - name), name);
		return out;
	}
	zl_error_msg_and_die("Invalid extension");
}

// Members until the end of input; anything else after a trailer is an error.
void gunzip_members(gz_input *in, int out_fd)
{
	for (;;) {
		check_header_gzip(in);
		if (inflate_gunzip(in, out_fd) != 0)
			zl_error_msg_and_die("Error inflating");
		int c1 = gz_getc(in);
		if (c1 < 0)
			return;
		int c2 = gz_getc(in);
		if (c1 != GZIP_MAGIC1 || c2 != GZIP_MAGIC2)
			zl_error_msg_and_die("trailing garbage after the compressed data");
	}
}

int gunzip_one(const char *name, unsigned opt)
{
	bool from_stdin = !name || strcmp(name, "-") == 0;
	int in_fd = 0;
	struct stat st;
	if (!from_stdin) {
		in_fd = zl_xopen(name, O_RDONLY);
		if (fstat(in_fd, &st) != 0)
			zl_error_msg_and_die("Couldn't stat file %s", name);
	}
	if (isatty(in_fd) && !(opt & OPT_f))
		// Two spaces, and other words than gzip's refusal: the text as other
		// gunzips print it, which wrappers match.
		zl_error_msg_and_die("compressed data not read from terminal.  Use -f to force it.");

	bool to_stdout = from_stdin || (opt & OPT_c);
	char *out_name = nullptr;
	if (!(opt & OPT_t) && !to_stdout)
		out_name = output_name(name);

	// The magic is checked before the output is created, so that a file
	// that is no compressed data leaves nothing behind.
	gz_input *in = &input;
	gz_input_init(in, in_fd);
	int m1 = gz_getc(in), m2 = gz_getc(in);
	if (m1 != GZIP_MAGIC1 || (m2 != GZIP_MAGIC2 && m2 != LZW_MAGIC2))
		zl_error_msg_and_die("Invalid magic");

	int out_fd = 1;
	if (opt & OPT_t) {
		out_fd = zl_xopen("/dev/null", O_WRONLY);
	} else if (out_name) {
		out_fd = gz_partial_output_open(out_name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
		if (out_fd < 0)
			zl_perror_msg_and_die("%s", out_name);
		fchmod(out_fd, st.st_mode & 07777);
	}

	int result = 0;
	if (m2 == GZIP_MAGIC2)
		gunzip_members(in, out_fd);
	else
		result = uncompress(in, out_fd);

	if (out_fd != 1 && close(out_fd) != 0 && out_name)
		zl_perror_msg_and_die("%s", out_name);
	if (!from_stdin)
		close(in_fd);
	if (out_name) {
		gz_partial_output_done();
		const char *doomed = result ? out_name : name;
		if (unlink(doomed) != 0)
			zl_error_msg_and_die("Couldn't remove %s", doomed);
	}
	free(out_name);
	return result;
}

} // namespace

int gunzip_main(int argc, char **argv)
{
	unsigned opt = zl_getopt_ulflags(argc, argv, "cftd");
	if (strcmp(zl_applet_name, "zcat") == 0)
		opt |= OPT_c;
	if (optind == argc)
		return gunzip_one(nullptr, opt);
	int result = 0;
	for (int i = optind; i < argc; ++i) {
		int r = gunzip_one(argv[i], opt);
		if (r)
			result = r;
	}
	return result;
}
