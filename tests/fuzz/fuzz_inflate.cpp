// libFuzzer target: the decompressors. The first byte picks the format:
// a raw deflate stream, a gzip member (header, deflate data, trailer), or
// a .Z file's LZW data after its magic bytes; the rest is the data. The
// output goes to /dev/null.
#include "zl.h"
#include "compress/gz_input.h"
#include "compress/gzip_member.h"
#include "compress/inflate.h"
#include "compress/unlzw.h"
#include "fuzz_support.h"

#include <fcntl.h>
#include <sys/mman.h>

namespace {

struct inflate_case {
	int format;
	int in_fd, out_fd;
};

void run_inflate(void *arg)
{
	inflate_case *c = (inflate_case *)arg;
	static gz_input in;
	gz_input_init(&in, c->in_fd);
	switch (c->format) {
	case 0: {
		inflate_result result;
		gz_inflate(&in, c->out_fd, &result);
		break;
	}
	case 1:
		check_header_gzip(&in);
		inflate_gunzip(&in, c->out_fd);
		break;
	default:
		uncompress(&in, c->out_fd);
	}
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_init("inflate");
	zl_applet_name = "gunzip";
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!size)
		return 0;
	inflate_case c = {data[0] % 3, memfd_create("compressed", 0), open("/dev/null", O_WRONLY)};
	if (c.in_fd >= 0 && c.out_fd >= 0 && write(c.in_fd, data + 1, size - 1) == (ssize_t)(size - 1)) {
		lseek(c.in_fd, 0, SEEK_SET);
		fuzz_run(run_inflate, &c);
	}
	close(c.in_fd);
	close(c.out_fd);
	return 0;
}
