// libFuzzer target: the shared option scanner with the option strings
// and rules of the applets: the first byte picks one, the rest are the
// NUL-separated words of the command line.
#include "dispatch.h"
#include "zl.h"
#include "fuzz_support.h"

namespace {

struct applet_options {
	const char *applet, *options, *rules;
};

const applet_options option_sets[] = {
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
	const applet_options *set;
	int argc;
	char **argv;
};

void run_options(void *arg)
{
	option_case *c = (option_case *)arg;
	zl_opt_complementaly = c->set->rules;
	void *slot[32] = {};
	zl_getopt_ulflags(c->argc, c->argv, c->set->options, &slot[0], &slot[1], &slot[2], &slot[3],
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
	c.set = &option_sets[data[0] % (sizeof option_sets / sizeof *option_sets)];
	zl_applet_name = c.set->applet;
	current_applet = lookup_applet(c.set->applet); // whose usage a refused line shows
	c.argv = fuzz_argv(c.set->applet, data + 1, size - 1, 32, &c.argc);
	optind = 0;
	fuzz_run(run_options, &c);
	free(c.argv);
	return 0;
}
