// libFuzzer target: expr over a command line of NUL-separated words.
#include "zl.h"
#include "applets.h"
#include "fuzz_support.h"

#include <cstdlib>

namespace {

struct command_line {
	int argc;
	char **argv;
};

void run_expr(void *arg)
{
	command_line *c = (command_line *)arg;
	expr_main(c->argc, c->argv);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_init("expr");
	zl_applet_name = "expr";
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	command_line c;
	c.argv = fuzz_argv("expr", data, size, 64, &c.argc);
	for (int i = 1; i < c.argc; ++i)
		if (fuzz_heavy_regex(c.argv[i])) {
			free(c.argv);
			return 0;
		}
	fuzz_run(run_expr, &c);
	free(c.argv);
	return 0;
}
