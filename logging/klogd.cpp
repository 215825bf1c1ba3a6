// klogd: copies kernel messages into the system log, one line per message
// at the kernel's priority.
#include "zl.h"
#include "applets.h"
#include "logging/klog_text.h"
#include "version.h"

#include <csignal>
#include <sys/klog.h>
#include <syslog.h>

namespace {

enum { KLOG_CLOSE = 0, KLOG_OPEN = 1, KLOG_READ = 2, KLOG_CONSOLE_ON = 7, KLOG_CONSOLE_LEVEL = 8 };
enum { OPT_c = 1 << 0, OPT_n = 1 << 1 };

volatile sig_atomic_t in_kernel_read;
volatile sig_atomic_t quit_due;

ZL_NORETURN void klogd_quit(void)
{
	klogctl(KLOG_CONSOLE_ON, nullptr, 0);
	klogctl(KLOG_CLOSE, nullptr, 0);
	syslog(LOG_NOTICE, "Kernel log daemon exiting.");
	exit(0);
}

// syslog() is not safe to call from a handler that may have interrupted
// another syslog() call; only the blocking kernel read is such a safe place.
void on_quit(int)
{
	if (in_kernel_read)
		klogd_quit();
	quit_due = 1;
}

void log_kernel_line(int priority, const char *line)
{
	syslog(priority, "%s", line);
}

} // namespace

int klogd_main(int argc, char **argv)
{
	char *level_arg;
	uint32_t opts = zl_getopt_ulflags(argc, argv, "c:n", &level_arg);
	int console_level = 0;
	if (opts & OPT_c) {
		if (level_arg[0] < '1' || level_arg[0] > '8' || level_arg[1])
			zl_show_usage();
		console_level = level_arg[0] - '0';
	}
	if (!(opts & OPT_n) && daemon(0, 1) < 0)
		zl_perror_msg_and_die("daemon");

	openlog("kernel", 0, LOG_KERN);
	struct sigaction sa = {};
	sa.sa_handler = on_quit; // no SA_RESTART: the kernel read must return
	sigaction(SIGINT, &sa, nullptr);
	sigaction(SIGTERM, &sa, nullptr);
	signal(SIGHUP, SIG_IGN);

	klogctl(KLOG_OPEN, nullptr, 0);
	if (console_level)
		klogctl(KLOG_CONSOLE_LEVEL, nullptr, console_level);
	syslog(LOG_NOTICE, "klogd started: Zelkova v1.00 (" ZL_BUILD_STAMP ")");

	char buf[4096];
	for (;;) {
		memset(buf, 0, sizeof(buf));
		in_kernel_read = 1;
		if (quit_due)
			klogd_quit();
		int n = klogctl(KLOG_READ, buf, sizeof(buf));
		in_kernel_read = 0;
		if (n < 0) {
			if (errno == EINTR)
				continue;
			syslog(LOG_ERR, "klogd: Error return from sys_sycall: %d - %m.\n", errno);
			exit(1);
		}
		klog_split_lines(buf, n, log_kernel_line);
	}
}
