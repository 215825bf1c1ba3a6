// libFuzzer target: expr over a command line of NUL-separated words.
#include "zl.h"
#include "applets.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_init("expr");
	zl_applet_name = "expr";
	// expr frees what it keeps at its next start, as it must when the shell
	// runs it again and again; a sweep would free it first.
	fuzz_sweep_after_run = false;
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!fuzz_heavy_regex(data, size))
		fuzz_run_main(expr_main, "expr", data, size, 64);
	return 0;
}
