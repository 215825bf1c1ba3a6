// rmmod: unloads kernel modules by name.
#include "zl.h"

#include <fcntl.h>
#include <sys/syscall.h>

namespace {

// Neither wait for the module to fall out of use nor take it when others
// use it.
const unsigned unload_flags = O_NONBLOCK | O_EXCL;

// /lib/modules/x/usb-storage.ko names usb_storage.
char *module_name_of(const char *arg)
{
	const char *base = strrchr(arg, '/');
	char *name = zl_xstrndup(base ? base + 1 : arg, strcspn(base ? base + 1 : arg, "."));
	for (char *p = name; *p; ++p)
		if (*p == '-')
			*p = '_';
	return name;
}

} // namespace

int rmmod_main(int argc, char **argv)
{
	bool all = false;
	int c;
	// -s is what modprobe passes on for reporting through syslog: ignored.
	while ((c = getopt(argc, argv, "as")) > 0) {
		if (c == 'a')
			all = true;
		else if (c != 's')
			zl_show_usage();
	}
	if (all) {
		// No name: the kernel removes every module nobody uses.
		if (syscall(SYS_delete_module, nullptr, unload_flags) != 0 && errno != EFAULT)
			zl_perror_msg_and_die("rmmod");
		return 0;
	}
	if (optind >= argc)
		zl_show_usage();
	int status = 0;
	for (int i = optind; i < argc; ++i) {
		char *name = module_name_of(argv[i]);
		if (syscall(SYS_delete_module, name, unload_flags) != 0) {
			zl_perror_msg("%s", argv[i]);
			status = 1;
		}
		free(name);
	}
	return status;
}
