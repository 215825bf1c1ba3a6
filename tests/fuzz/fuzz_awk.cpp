// libFuzzer target: an awk program, then (after a NUL byte) the input
// it reads. Program and run go together into a bounded child (a second
// of time, 256 MiB of memory): awk's state is made for one program per
// process, and a program may loop for ever by design.
#include "zl.h"
#include "applets.h"
#include "fuzz_support.h"

#include <sys/mman.h>

namespace {

void run_awk(void *arg)
{
	char **argv = (char **)arg;
	awk_main(2, argv);
	fflush(stdout);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_init("awk");
	zl_applet_name = "awk";
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (fuzz_heavy_regex(data, size))
		return 0;
	fuzz_split parts = fuzz_split_at(data, size, 0);
	char *program = fuzz_strndup(parts.head, parts.head_size);
	static char a0[] = "awk";
	char *argv[] = {a0, program, nullptr};
	int fd = memfd_create("awk-input", 0);
	if (fd >= 0 && write(fd, parts.tail, parts.tail_size) == (ssize_t)parts.tail_size) {
		lseek(fd, 0, SEEK_SET);
		fuzz_run_bounded(run_awk, argv, 1, 256u << 20, fd);
	}
	if (fd >= 0)
		close(fd);
	free(program);
	return 0;
}
