// libFuzzer target: mount's option lists and /etc/fstab. The input is an
// option list, a NUL, then the text of /etc/fstab, which `mount -f -a`
// (fake mounts: the kernel is never asked) and `mount -f -o LIST NAME`
// read.
#include "zl.h"
#include "applets.h"
#include "sysutils/mount.h"
#include "fuzz_support.h"

#include <mntent.h>

namespace {

struct mount_case {
	char *options;
	int argc;
	char **argv;
};

void run_options(void *arg)
{
	mount_case *c = (mount_case *)arg;
	mount_options opts = {};
	mount_parse_options(c->options, &opts);
	mount_parse_options(c->options, &opts); // lists accumulate
	free(opts.data);
}

void run_mount(void *arg)
{
	mount_case *c = (mount_case *)arg;
	mount_main(c->argc, c->argv);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz_init("mount");
	zl_applet_name = "mount";
	// The C library's buffer for getmntent is made once, outside any run,
	// as a sweep after a run must not free it.
	static char line[] = "a b c d 0 0\n";
	FILE *fp = fmemopen(line, sizeof line - 1, "r");
	getmntent(fp);
	fclose(fp);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz_split parts = fuzz_split_at(data, size, 0);
	mount_case c;
	c.options = fuzz_strndup(parts.head, parts.head_size);
	fuzz_run(run_options, &c);

	static char a0[] = "mount", f[] = "-f", a[] = "-a", o[] = "-o", name[] = "/mnt";
	char *all[] = {a0, f, a, nullptr};
	char *named[] = {a0, f, o, c.options, name, nullptr};
	c.argc = 3;
	c.argv = all;
	optind = 0;
	fuzz_map_file("/etc/fstab", parts.tail, parts.tail_size);
	fuzz_run(run_mount, &c);
	c.argc = 5;
	c.argv = named;
	optind = 0;
	fuzz_map_file("/etc/fstab", parts.tail, parts.tail_size);
	fuzz_run(run_mount, &c);
	free(c.options);
	return 0;
}
