// init: the first process. Sets up the console, starts what the inittab
// names, keeps the respawn entries running, and brings the system down on
// request.
#include "zl.h"
#include "applets.h"
#include "init.h"
#include "procs/procps.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <sys/reboot.h>
#include <sys/sysinfo.h>
#include <ctime>

char console_name[32] = "/dev/console";

namespace {

enum { OPT_d = 1 << 0 }; // reboot -d: seconds to wait first

// Names the console and sets TERM to suit it.
void set_console_name(void)
{
	int tries = 0;
	const char *named = getenv("CONSOLE");
	if (!named)
		named = getenv("console");
	if (named) {
		safe_strncpy(console_name, named, sizeof(console_name));
	} else {
		struct serial_struct serial;
		struct vt_stat vt;
		if (ioctl(0, TIOCGSERIAL, &serial) == 0) {
			snprintf(console_name, sizeof(console_name), "/dev/ttyS%d", serial.line);
		} else if (ioctl(0, VT_GETSTATE, &vt) == 0) {
			snprintf(console_name, sizeof(console_name), "/dev/tty%d", vt.v_active);
		} else {
			strcpy(console_name, "/dev/console");
			tries = 1;
		}
	}
	int fd;
	while ((fd = open(console_name, O_RDONLY | O_NONBLOCK)) < 0 && tries < 2)
		strcpy(console_name, tries++ == 0 ? "/dev/console" : "/dev/tty0");
	if (fd < 0) {
		strcpy(console_name, "/dev/null");
		return;
	}
	struct serial_struct serial;
	const char *term = getenv("TERM");
	if (ioctl(fd, TIOCGSERIAL, &serial) == 0) {
		if (!term || strcmp(term, "linux") == 0)
			putenv((char *)"TERM=vt102");
	} else if (!term) {
		putenv((char *)"TERM=linux");
	}
	close(fd);
}

void open_console(void)
{
	close(0);
	close(1);
	close(2);
	if (device_open(console_name, O_RDWR | O_NOCTTY) == 0) {
		configure_terminal(0);
		close(0);
	}
}

// RAM and swap in KiB, or the largest 32-bit value when unknown or larger.
unsigned long total_memory_kib(void)
{
	struct sysinfo info;
	if (sysinfo(&info) != 0) {
		zl_perror_msg("Error checking free memory");
		return 0xFFFFFFFFul;
	}
	unsigned long long unit = info.mem_unit ? info.mem_unit : 1;
	unsigned long long ram = info.totalram, swap = info.totalswap;
	for (int shift = 0; shift < 10; ++shift) {
		if (unit % 2 == 0) {
			unit /= 2;
		} else {
			ram >>= 1;
			swap >>= 1;
		}
	}
	unsigned long long total = (ram + swap) * unit;
	return total > 0xFFFFFFFFull ? 0xFFFFFFFFul : (unsigned long)total;
}

void check_memory(void)
{
	if (total_memory_kib() > 1000)
		return;
	if (access("/etc/fstab", F_OK) != 0) {
		init_log(INIT_TO_CONSOLE, "Sorry, your computer does not have enough memory.");
		init_sleep_forever();
	}
	add_inittab_entry(INIT_SYSINIT, "/bin/mount -t proc proc /proc", "");
	add_inittab_entry(INIT_SYSINIT, "/sbin/swapon -a", "");
	run_entries(INIT_SYSINIT);
	if (total_memory_kib() < 1000) {
		init_log(INIT_TO_CONSOLE, "Sorry, your computer does not have enough memory.");
		init_sleep_forever();
	}
}

// Process listings show only "init".
void hide_arguments(int argc, char **argv)
{
	size_t len = strlen(argv[0]);
	memset(argv[0], 0, len);
	memcpy(argv[0], "init", len < 4 ? len : 4);
	for (int i = 1; i < argc; ++i)
		memset(argv[i], 0, strlen(argv[i]));
}

// A full second whatever arrives meanwhile: children that exit at once
// are restarted once a second, never in a busy loop.
void init_pause_one_second(void)
{
	struct timespec now, end;
	clock_gettime(CLOCK_MONOTONIC, &end);
	end.tv_sec += 1;
	for (;;) {
		clock_gettime(CLOCK_MONOTONIC, &now);
		long ms = (end.tv_sec - now.tv_sec) * 1000 + (end.tv_nsec - now.tv_nsec) / 1000000;
		if (ms <= 0)
			return;
		init_wait_for_event(ms);
		init_handle_requests();
	}
}

// Sends sig to the running init (or linuxrc), never to this process.
int kill_init(int sig)
{
	static const char *const names[] = {"init", "linuxrc"};
	for (const char *name : names) {
		long *pids = find_pid_by_name(name);
		for (long *p = pids; *p > 0; ++p) {
			if (*p != getpid()) {
				int result = kill((pid_t)*p, sig);
				free(pids);
				return result;
			}
		}
		free(pids);
	}
	zl_error_msg_and_die("no process killed");
}

} // namespace

int init_main(int argc, char **argv)
{
	if (argc == 2 && strcmp(argv[1], "-q") == 0)
		return kill_init(SIGHUP) == 0 ? 0 : 255;
	if (getpid() != 1 && !strstr(zl_applet_name, "linuxrc"))
		zl_show_usage();

	init_catch_signals();
	init_reboot(RB_DISABLE_CAD);
	set_console_name();
	open_console();
	if (chdir("/") != 0) {
		// stays where it was started; nothing depends on it
	}
	setsid();
	putenv((char *)"HOME=/");
	putenv((char *)"PATH=/usr/bin:/bin:/usr/sbin:/sbin");
	putenv((char *)"SHELL=/bin/sh");
	putenv((char *)"USER=root");
	// Two blanks after the colon: boot logs have always shown the line so,
	// and tools that find a boot in the log match it as it stands.
	init_log(INIT_TO_BOTH, "init started:  %s", zl_msg_full_version);
	check_memory();

	bool single = argc > 1 && (strcmp(argv[1], "single") == 0 || strcmp(argv[1], "-s") == 0 ||
				   strcmp(argv[1], "1") == 0);
	if (single)
		add_inittab_entry(INIT_RESPAWN, zl_default_login_shell, "");
	else
		read_inittab();
	hide_arguments(argc, argv);

	run_entries(INIT_SYSINIT);
	run_entries(INIT_WAIT);
	run_entries(INIT_ONCE);
	init_started = true;
	init_handle_requests();

	for (;;) {
		run_entries(INIT_RESPAWN);
		run_entries(INIT_ASKFIRST);
		init_pause_one_second();
		// Block until a child exits, acting on requests meanwhile.
		int reaped;
		while ((reaped = reap_children()) == 0) {
			init_wait_for_event();
			init_handle_requests();
		}
	}
}

int reboot_main(int argc, char **argv)
{
	char *delay = nullptr;
	if (zl_getopt_ulflags(argc, argv, "d:", &delay) & OPT_d)
		sleep(atoi(delay));
	return kill_init(SIGTERM);
}
