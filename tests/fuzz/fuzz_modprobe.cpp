// libFuzzer target: modprobe's modules.dep and configuration file read
// into its table, then a module name resolved into the modules to load.
// The input: the dependency file, a NUL, the configuration, a NUL, the
// name; its first byte picks .ko names or .o names.
#include "zl.h"
#include "sysutils/module_table.h"
#include "fuzz_support.h"

namespace {

struct modprobe_case {
	fuzz_split deps, config;
	char *name;
	bool ko;
};

void run_modprobe(void *arg)
{
	modprobe_case *c = (modprobe_case *)arg;
	module_table table = {};
	FILE *fp = fuzz_open_bytes(c->deps.head, c->deps.head_size);
	module_read_deps(fp, "/lib/modules/2.6.8", c->ko, &table);
	fclose(fp);
	fp = fuzz_open_bytes(c->config.head, c->config.head_size);
	module_read_config(fp, &table);
	fclose(fp);
	module_jobs jobs = {};
	module_resolve(&table, c->name, &jobs);
	for (unsigned i = 0; i < jobs.count; ++i)
		if (!jobs.jobs[i].name || !jobs.jobs[i].path)
			abort();
	// Each module once, so there are never more jobs than records.
	if (jobs.count > table.count)
		abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_init("modprobe");
	zl_applet_name = "modprobe";
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (!size)
		return 0;
	modprobe_case c;
	c.ko = data[0] & 1;
	c.deps = fuzz_split_at(data + 1, size - 1, 0);
	c.config = fuzz_split_at(c.deps.tail, c.deps.tail_size, 0);
	c.name = fuzz_strndup(c.config.tail, c.config.tail_size);
	fuzz_run(run_modprobe, &c);
	free(c.name);
	return 0;
}
