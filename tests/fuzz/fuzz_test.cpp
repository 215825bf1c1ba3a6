// libFuzzer target: test and [ over a command line of NUL-separated
// words; an input starting with '[' runs as [ (its last word must be ]).
#include "zl.h"
#include "applets.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_init("test");
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	bool bracket = size && data[0] == '[';
	zl_applet_name = bracket ? "[" : "test";
	fuzz_run_main(test_main, zl_applet_name, data + bracket, size - bracket, 64);
	return 0;
}
