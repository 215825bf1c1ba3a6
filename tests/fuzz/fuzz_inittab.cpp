// libFuzzer target: init reading its inittab (the input stands for
// /etc/inittab); the entries it keeps must be well formed.
#include "zl.h"
#include "boot/init.h"
#include "fuzz_support.h"

namespace {

void run_inittab(void *)
{
	read_inittab();
	for (inittab_entry *e = init_entries; e; e = e->next)
		if (!memchr(e->command, 0, sizeof e->command) || !memchr(e->terminal, 0, sizeof e->terminal))
			abort();
}

void free_entries(void)
{
	while (init_entries)
		remove_entry(init_entries);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_init("inittab");
	zl_applet_name = "init";
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_map_file("/etc/inittab", data, size);
	fuzz_run(run_inittab, nullptr, free_entries);
	return 0;
}
