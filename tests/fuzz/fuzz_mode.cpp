// libFuzzer target: the mode parser (chmod's MODE, mkdir -m, mknod -m):
// two bytes of starting mode and file type, then the mode text; the
// result goes through the mode column of ls too.
#include "zl.h"
#include "fuzz_support.h"

#include <sys/stat.h>

namespace {

const mode_t file_types[] = {S_IFREG, S_IFDIR, S_IFLNK, S_IFCHR, S_IFBLK, S_IFIFO, S_IFSOCK, 0};

struct mode_case {
	const char *text;
	mode_t mode;
};

void run_mode(void *arg)
{
	mode_case *c = (mode_case *)arg;
	mode_t mode = c->mode;
	if (zl_parse_mode(c->text, &mode)) {
		const char *column = zl_mode_string(mode);
		if (strlen(column) != 10)
			abort();
	}
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_init("mode");
	zl_applet_name = "chmod";
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	mode_case c;
	c.mode = (mode_t)((data[0] << 8 | data[1]) & 07777) | file_types[data[0] >> 5];
	char *text = fuzz_strndup(data + 2, size - 2);
	c.text = text;
	fuzz_run(run_mode, &c);
	free(text);
	return 0;
}
