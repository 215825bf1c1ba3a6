// libFuzzer target: test and [ over a command line of NUL-separated
// words; an input starting with '[' runs as [ (its last word must be ]).
#include "zl.h"
#include "applets.h"
#include "fuzz_support.h"

#include <cstdlib>

namespace {

struct command_line {
	int argc;
	char **argv;
};

void run_test(void *arg)
{
	command_line *c = (command_line *)arg;
	test_main(c->argc, c->argv);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_init("test");
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	bool bracket = size && data[0] == '[';
	zl_applet_name = bracket ? "[" : "test";
	command_line c;
	c.argv = fuzz_argv(zl_applet_name, data + bracket, size - bracket, 64, &c.argc);
	fuzz_run(run_test, &c);
	free(c.argv);
	return 0;
}
