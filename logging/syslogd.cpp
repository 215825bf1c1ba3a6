// syslogd: the system log daemon. Receives messages on the datagram socket
// /var/log/log and writes them to the log file or the shared log ring, and
// forwards them to a remote log host.
#include "zl.h"
#include "applets.h"
#include "logging/log_ring.h"
#include "logging/syslogd.h"
#include "version.h"

#include <climits>
#include <csignal>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>

// The start line, tag and double blank included, is what the device's log
// has always begun with: tools that find a restart of syslogd in the log
// match it as it stands.
#define SYSLOGD_STARTED "QL730421  started: Zelkova v1.00 (" ZL_BUILD_STAMP ")"

namespace {

int mark_interval = 3600;
volatile sig_atomic_t mark_due;
volatile sig_atomic_t quit_due;

// The handlers only take note; the main loop does the logging, so that a
// signal can never re-enter the ring's semaphore or the file lock.
void on_alarm(int)
{
	mark_due = 1;
}

void on_quit(int)
{
	quit_due = 1;
}

ZL_NORETURN void quit(void)
{
	char pid_file[64];
	log_line((LOG_SYSLOG | LOG_EMERG), "System log daemon exiting.");
	unlink(SYSLOGD_SOCKET_PATH);
	snprintf(pid_file, sizeof(pid_file), "%s%s.pid", "/var/run/", "syslogd");
	unlink(pid_file);
	unlink(SYSLOGD_SOCKET_PATH);
	ring_destroy();
	fflush(stdout);
	exit(1);
}

void handle_signals(void)
{
	if (quit_due)
		quit();
	if (mark_due) {
		mark_due = 0;
		if (mark_interval > 0) {
			log_line((LOG_SYSLOG | LOG_INFO), "-- MARK --");
			alarm(mark_interval);
		}
	}
}

int open_socket(void)
{
	char resolved[PATH_MAX];
	if (realpath(SYSLOGD_SOCKET_PATH, resolved))
		unlink(resolved);
	int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
	if (fd < 0)
		zl_perror_msg_and_die("Couldn't get file descriptor for socket " SYSLOGD_SOCKET_PATH);
	struct sockaddr_un addr = {};
	addr.sun_family = AF_UNIX;
	strcpy(addr.sun_path, SYSLOGD_SOCKET_PATH);
	if (bind(fd, (struct sockaddr *)&addr, sizeof(addr)) < 0)
		zl_perror_msg_and_die("Could not connect to socket " SYSLOGD_SOCKET_PATH);
	if (chmod(SYSLOGD_SOCKET_PATH, 0666) < 0)
		zl_perror_msg_and_die("Could not set permission on " SYSLOGD_SOCKET_PATH);
	return fd;
}

void read_hostname(void)
{
	char *name = syslogd_conf.hostname;
	gethostname(name, sizeof(syslogd_conf.hostname) - 1);
	if (char *dot = strchr(name, '.'))
		*dot = '\0';
}

enum {
	OPT_m = 1 << 0, OPT_n = 1 << 1, OPT_O = 1 << 2, OPT_s = 1 << 3, OPT_S = 1 << 4,
	OPT_b = 1 << 5, OPT_B = 1 << 6, OPT_A = 1 << 7, OPT_R = 1 << 8, OPT_l = 1 << 9,
	OPT_r = 1 << 10, OPT_L = 1 << 11, OPT_C = 1 << 12,
};

} // namespace

int syslogd_main(int argc, char **argv)
{
	char *mark_arg, *file_arg, *unused_s, *unused_b, *remote_arg, *local_arg, *remote_limit_arg;
	char *ring_arg = nullptr;
	uint32_t opts = zl_getopt_ulflags(argc, argv, "m:nO:s:Sb:BAR:l:r:LC::", &mark_arg, &file_arg,
	                                  &unused_s, &unused_b, &remote_arg, &local_arg,
	                                  &remote_limit_arg, &ring_arg);
	if (opts & (OPT_s | OPT_b))
		zl_show_usage();
	if (opts & OPT_m) {
		long long seconds = atoi(mark_arg) * 60LL;
		mark_interval = seconds > INT_MAX ? INT_MAX : (int)seconds;
	}
	if (opts & OPT_O)
		syslogd_conf.log_file = file_arg;
	if (opts & OPT_R) {
		char *host = zl_xstrdup(remote_arg);
		if (char *colon = strchr(host, ':')) {
			*colon = '\0';
			syslogd_conf.remote_port = atoi(colon + 1);
		}
		syslogd_conf.remote_host = host;
	}
	if (opts & OPT_l)
		syslogd_conf.local_limit = atoi(local_arg);
	if (opts & OPT_r)
		syslogd_conf.remote_limit = atoi(remote_limit_arg);
	syslogd_conf.local = (opts & OPT_L) || !(opts & OPT_R);
	syslogd_conf.all_remote = opts & OPT_A;
	syslogd_conf.broadcast = opts & OPT_B;
	long long ring_size = LOG_RING_DEFAULT_SIZE;
	if (ring_arg && atoi(ring_arg) >= 4)
		ring_size = atoi(ring_arg) * 1024LL;

	read_hostname();
	umask(0);
	// The socket is bound before the daemon goes into the background, so
	// that whatever a start-up script logs right after starting it is
	// received, not lost to a socket that does not exist yet.
	int sock = open_socket();
	if (!(opts & OPT_n) && daemon(0, 1) < 0)
		zl_perror_msg_and_die("daemon");

	// Signals stay blocked except while waiting for the next datagram.
	static const int handled[] = {SIGINT, SIGTERM, SIGQUIT, SIGALRM};
	sigset_t blocked, wait_mask;
	sigemptyset(&blocked);
	for (int sig : handled)
		sigaddset(&blocked, sig);
	sigprocmask(SIG_BLOCK, &blocked, &wait_mask);
	struct sigaction sa = {};
	for (int sig : handled) {
		sigdelset(&wait_mask, sig);
		sa.sa_handler = sig == SIGALRM ? on_alarm : on_quit;
		sigaction(sig, &sa, nullptr);
	}
	signal(SIGHUP, SIG_IGN);
	signal(SIGCHLD, SIG_IGN);
	if (mark_interval > 0)
		alarm(mark_interval);

	if (opts & OPT_C)
		ring_create(ring_size);
	if (opts & OPT_R)
		open_remote();
	if (syslogd_conf.local_limit < 0)
		syslogd_conf.local_limit = 7;
	if (syslogd_conf.remote_limit < 0)
		syslogd_conf.remote_limit = 3;
	log_line((LOG_SYSLOG | LOG_EMERG), SYSLOGD_STARTED);

	for (;;) {
		fd_set readable;
		FD_ZERO(&readable);
		FD_SET(sock, &readable);
		if (pselect(sock + 1, &readable, nullptr, nullptr, nullptr, &wait_mask) < 0) {
			if (errno != EINTR)
				zl_perror_msg_and_die("select error");
			handle_signals();
			continue;
		}
		char buf[SYSLOGD_MAX_MESSAGE + 1] = {};
		ssize_t n = recv(sock, buf, SYSLOGD_MAX_MESSAGE, 0);
		if (n < 0 && errno != EINTR)
			zl_perror_msg_and_die("UNIX socket error");
		// An empty datagram is no error of the socket: there is just nothing to log.
		if (n > 0)
			syslogd_parse_datagram(buf, n, log_line);
	}
}
