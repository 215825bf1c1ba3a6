// libFuzzer target: the shared option scanner with the option strings
// and rules of the applets: the first byte picks one, the rest are the
// NUL-separated words of the command line.
#include "zl.h"
#include "fuzz_support.h"

namespace {

struct option_spec {
	const char *applet, *options, *rules;
};

const option_spec specs[] = {
	{"grep", "lnqvscFiHhe:f:LA:B:CE", "H-h:e*:f*:C-AB"},
	{"dmesg", "c:n", "c-n:n-c"},
	{"rm", "fiRr", "f-i:i-f"},
	{"env", "+iu:", "u*"},
	{"cp", "pdRfiar", "apdR:rR"},
	{"date", "Rs:ud:r:I::", "d~ds:s~ds"},
	{"df", "hmk", "h-km:k-hm:m-hk"},
	{"tftp", "gpl:r:", "g-p:p-g"},
	{"syslogd", "m:nO:s:Sb:BAR:l:r:LC::", nullptr},
	{"logger", "p:st:", nullptr},
	{"ftpget", "vu:p:P:", nullptr},
	{"mkdir", "m:p", nullptr},
};

struct option_case {
	const option_spec *spec;
	int argc;
	char **argv;
};

void run_options(void *arg)
{
	option_case *c = (option_case *)arg;
	zl_opt_complementaly = c->spec->rules;
	void *slot[32] = {};
	zl_getopt_ulflags(c->argc, c->argv, c->spec->options, &slot[0], &slot[1], &slot[2], &slot[3],
	                  &slot[4], &slot[5], &slot[6], &slot[7], &slot[8], &slot[9], &slot[10], &slot[11]);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_init("options");
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!size)
		return 0;
	option_case c;
	c.spec = &specs[data[0] % (sizeof specs / sizeof *specs)];
	zl_applet_name = c.spec->applet;
	c.argv = fuzz_argv(c.spec->applet, data + 1, size - 1, 32, &c.argc);
	optind = 0;
	fuzz_run(run_options, &c);
	free(c.argv);
	return 0;
}
