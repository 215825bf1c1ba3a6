// dmesg: prints or clears the kernel message buffer, or sets the console
// log level.
#include "zl.h"
#include "applets.h"
#include "logging/klog_text.h"

#include <sys/klog.h>

enum { KLOG_READ_ALL = 3, KLOG_READ_CLEAR = 4, KLOG_CONSOLE_LEVEL = 8 };
enum { OPT_c = 1 << 0, OPT_n = 1 << 1, OPT_s = 1 << 2 };

int dmesg_main(int argc, char **argv)
{
	char *level_arg, *size_arg;
	zl_opt_complementaly = "c-n:n-c"; // the later of -c and -n decides
	uint32_t opts = zl_getopt_ulflags(argc, argv, "cn:s:", &level_arg, &size_arg);
	if (optind < argc)
		zl_show_usage();
	int size = 8196;
	if (opts & OPT_s)
		size = (int)zl_xgetularg10_bnd(size_arg, 4096, 512 * 1024);

	// Setting the level ends the run here, so the buffer is neither read nor cleared.
	if (opts & OPT_n) {
		int level = (int)zl_xgetularg10_bnd(level_arg, 0, 10);
		// This command takes the level in the length argument and needs no buffer.
		if (klogctl(KLOG_CONSOLE_LEVEL, nullptr, level) < 0)
			zl_perror_nomsg_and_die();
		return 0;
	}

	char *buf = (char *)xmalloc(size);
	int n = klogctl(opts & OPT_c ? KLOG_READ_CLEAR : KLOG_READ_ALL, buf, size);
	if (n < 0)
		zl_perror_nomsg_and_die();
	// Stripping never lengthens the text, so n bytes hold it; the extra one leaves room for the
	// newline added below when the last line lacks one.
	char *text = (char *)xmalloc(n + 1);
	size_t len = klog_strip_prefixes(buf, n, text);
	if (len > 0 && text[len - 1] != '\n')
		text[len++] = '\n';
	fwrite(text, 1, len, stdout);
	zl_fflush_stdout_and_exit(0);
}
