// ping: ICMP echo requests once a second, the replies with their times,
// and a summary; optionally the pid and running statistics in /var for the
// management software.
#include "zl.h"
#include "net/ping.h"

#include <arpa/inet.h>
#include <climits>
#include <csignal>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

// Runs one ping session: the options fill the shared state g, a raw socket is opened, and the loop
// in ping_main sends requests and takes replies until the count or an interrupt ends it. The alarm
// signal paces the sending: each request arms the next alarm, and after the last request the alarm
// ends the run instead. The signal handlers only set flags, which the loop tests after each ppoll,
// so g is touched by the main flow alone. Replies are checked by ping_parse and counted, and
// finish prints the totals and exits.
const char PID_FILE[] = "/var/pingPid";
const char STATS_FILE[] = "/var/pingStats";
const char STATS_TEMP[] = "/var/pingStats.new";

// How long the last request may wait for its reply, in seconds.
constexpr unsigned LAST_REPLY_WAIT = 10;

struct ping_state {
	int fd;
	size_t datalen;
	long count;              // 0: no limit
	bool quiet, stats_file, send_one;
	bool last_sent;          // the count is out; the next alarm ends the run
	uint16_t ident;
	const char *hostname;    // the official name
	char address[INET_ADDRSTRLEN];
	sockaddr_in target;
	unsigned char *request;
	ping_stats stats;
	ping_seq_table answered;
};

ping_state g;

volatile sig_atomic_t alarm_pending, interrupt_pending;

void on_alarm(int) { alarm_pending = 1; }
void on_interrupt(int) { interrupt_pending = 1; }

// The file is replaced whole, so that a reader never sees it half written.
void write_stats_file(int status)
{
	char text[256];
	int len = ping_stats_text(text, sizeof(text), status, g.address, &g.stats);
	FILE *f = fopen(STATS_TEMP, "w");
	if (!f)
		return;
	// Buffered data may reach the disk only in fclose, so both results count; after a failure the
	// previous statistics file stays in place.
	bool written = fwrite(text, 1, (size_t)len, f) == (size_t)len;
	if (fclose(f) == 0 && written)
		rename(STATS_TEMP, STATS_FILE);
	else
		unlink(STATS_TEMP);
}

void write_pid_file(void)
{
	FILE *f = fopen(PID_FILE, "w");
	if (f) {
		fprintf(f, "%d\n", (int)getpid());
		fclose(f);
	}
}

ZL_NORETURN void finish(void)
{
	signal(SIGINT, SIG_IGN);
	const ping_stats &s = g.stats;
	printf("\n--- %s ping statistics ---\n", g.hostname);
	printf("%ld packets transmitted, ", s.transmitted);
	printf("%ld packets received, ", s.received);
	if (s.duplicates)
		printf("%ld duplicates, ", s.duplicates);
	// The test avoids a division by zero. With 4 sent and 3 received the loss is 1 * 100 / 4 =
	// 25%.
	if (s.transmitted)
		printf("%ld%% packet loss\n", (s.transmitted - s.received) * 100 / s.transmitted);
	else
		putchar('\n');
	if (s.timed) {
		unsigned long tmin, tavg, tmax;
		ping_stats_times(&s, &tmin, &tavg, &tmax);
		// Times are whole tenths of a millisecond: 123 prints as 12.3.
		printf("round-trip min/avg/max = %lu.%lu/%lu.%lu/%lu.%lu ms\n", tmin / 10, tmin % 10, tavg / 10,
		       tavg % 10, tmax / 10, tmax % 10);
	}
	if (g.stats_file) {
		// The status is 0 after each reply during the run, 1 at its end, and -1 when no request
		// went out.
		write_stats_file(s.transmitted ? 1 : -1);
		remove_file(PID_FILE, FT_FORCE);
	}
	zl_fflush_stdout_and_exit(s.received ? 0 : 1);
}

void send_request(void)
{
	// The count of requests already sent is the next number, so the first is 0; after 65535 the
	// cast wraps to 0 again.
	uint16_t seq = (uint16_t)g.stats.transmitted;
	timeval now;
	// The table holds 1024 numbers, so request 1024 shares its bit with request 0. Without the
	// clearing its first reply would count as a duplicate.
	ping_seq_clear(&g.answered, seq);
	gettimeofday(&now, nullptr);
	size_t len = ICMP_HEADER_LEN + g.datalen;
	ping_build_request(g.request, g.datalen, g.ident, seq, &now);
	ssize_t sent = sendto(g.fd, g.request, len, 0, (sockaddr *)&g.target, sizeof(g.target));
	if (sent < 0)
		zl_perror_msg_and_die("sendto");
	if ((size_t)sent != len)
		zl_error_msg_and_die("ping wrote %d chars; %d expected", (int)sent, (int)len);
	g.stats.transmitted++;
	if (g.send_one) {
		close(g.fd);
		zl_fflush_stdout_and_exit(0);
	}
	if (g.count && g.stats.transmitted >= g.count) {
		g.last_sent = true;
		alarm(LAST_REPLY_WAIT);
	} else {
		alarm(1);
	}
}

void take_echo_reply(const ping_reply &r, const sockaddr_in &from)
{
	unsigned long tenths = 0;
	if (r.stamped) {
		timeval now;
		gettimeofday(&now, nullptr);
		tenths = ping_tenths(&r.sent, &now);
		// Duplicates add their time too, since this comes before the duplicate test; timed can
		// therefore exceed received.
		ping_stats_add_time(&g.stats, tenths);
	}
	bool duplicate = ping_seq_mark(&g.answered, r.seq);
	if (duplicate)
		g.stats.duplicates++;
	else
		g.stats.received++;
	if (g.stats_file) {
		write_stats_file(0);
		usleep(1);
	}
	if (!g.quiet) {
		printf("%d bytes from %s: icmp_seq=%u", (int)r.data_len, inet_ntoa(from.sin_addr), r.seq);
		printf(" ttl=%d", r.ttl);
		if (r.stamped)
			printf(" time=%lu.%lu ms", tenths / 10, tenths % 10);
		if (duplicate)
			printf(" (DUP!)");
		putchar('\n');
		fflush(stdout);
	}
}

void take_packet(const unsigned char *packet, size_t len, const sockaddr_in &from)
{
	ping_reply r;
	switch (ping_parse(packet, len, g.datalen, g.ident, &r)) {
	case PING_IGNORE:
		return;
	case PING_OTHER_TYPE:
		zl_error_msg("Warning: Got ICMP %d (%s)", r.type, icmp_type_name(r.type));
		return;
	case PING_ECHO_REPLY:
		// An answer to a request we never sent is not ours to count.
		if (!ping_seq_was_sent(r.seq, g.stats.transmitted))
			return;
		take_echo_reply(r, from);
		// Duplicates are not in received and cannot end the run early: with a count of 4, replies
		// 0, 0, 1 and 2 still leave one to wait for.
		if (g.count && g.stats.received >= g.count)
			finish();
		return;
	}
}

// Takes one number word of the command line; the usage when it is missing
// or not a number in range.
long number_word(char ***argv, unsigned long upper)
{
	// Steps the caller's own pointer onto the number, so that the option loop then moves past it.
	char *word = *++*argv;
	if (!word)
		zl_show_usage();
	return (long)zl_xgetularg10_bnd(word, 0, upper);
}

} // namespace

int create_icmp_socket(void)
{
	protoent *proto = getprotobyname("icmp");
	// 1 is ICMP's protocol number, used when the protocol database has no entry.
	int fd = socket(AF_INET, SOCK_RAW, proto ? proto->p_proto : 1);
	if (fd < 0) {
		if (errno == EPERM)
			zl_error_msg_and_die("%s", zl_msg_perm_denied_are_you_root);
		zl_perror_msg_and_die("%s", zl_msg_can_not_create_raw_socket);
	}
	// Only opening the raw socket needs root. Raised rights are dropped here, before ping_main
	// resolves the name or writes its files.
	if (setuid(getuid()) < 0)
		zl_perror_msg_and_die("setuid");
	return fd;
}

int ping_main(int argc, char **argv)
{
	(void)argc;
	g.count = 4;
	g.datalen = 56;
	// Each option is a word of its own; only its first letter counts.
	for (++argv; *argv && (*argv)[0] == '-'; ++argv) {
		switch ((*argv)[1]) {
		case 'c':
			g.count = number_word(&argv, INT_MAX);
			break;
		case 'g':
			if (!*++argv)
				zl_show_usage();
			g.send_one = true;
			break;
		case 'l':
			g.stats_file = true;
			break;
		case 'q':
			g.quiet = true;
			break;
		case 's':
			g.datalen = (size_t)number_word(&argv, PING_MAX_DATA);
			break;
		default:
			zl_show_usage();
		}
	}
	if (!*argv)
		zl_show_usage();
	// The identifier field has 16 bits: pid 70000 gives 4464.
	g.ident = (uint16_t)(getpid() & 0xffff);

	g.fd = create_icmp_socket();
	hostent *h = xgethostbyname(*argv);
	if (h->h_addrtype != AF_INET)
		zl_error_msg_and_die("unknown address type; only AF_INET is currently supported.");
	g.target.sin_family = AF_INET;
	memcpy(&g.target.sin_addr, h->h_addr_list[0], sizeof(g.target.sin_addr));
	g.hostname = zl_xstrdup(h->h_name);
	inet_ntop(AF_INET, &g.target.sin_addr, g.address, sizeof(g.address));
	int on = 1, rcvbuf = 49152;
	setsockopt(g.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
	setsockopt(g.fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
	if (g.stats_file)
		write_pid_file();
	ping_stats_init(&g.stats);
	// The zeroes matter: ping_build_request writes only the header and the stamp, so the rest of
	// the data goes out as set here.
	g.request = (unsigned char *)xcalloc(1, ICMP_HEADER_LEN + g.datalen);
	// The extra room covers the longest IPv4 header, 60 bytes, and the 8 bytes of ICMP header.
	size_t bufsize = g.datalen + 136;
	unsigned char *packet = (unsigned char *)xmalloc(bufsize);

	printf("PING %s (%s): %d data bytes\n", g.hostname, g.address, (int)g.datalen);
	fflush(stdout);

	// The handlers only note the signal; the work is done here, between
	// receives, with both signals held except while waiting.
	sigset_t held, waiting;
	sigemptyset(&held);
	sigaddset(&held, SIGALRM);
	sigaddset(&held, SIGINT);
	// waiting receives the earlier mask, which ppoll swaps in for the wait alone. A signal that
	// comes between the flag tests and the wait stays pending and wakes ppoll at once instead of
	// going unnoticed.
	sigprocmask(SIG_BLOCK, &held, &waiting);
	struct sigaction sa = {};
	sa.sa_handler = on_alarm;
	sigaction(SIGALRM, &sa, nullptr);
	sa.sa_handler = on_interrupt;
	sigaction(SIGINT, &sa, nullptr);

	// This arms the first alarm, so the handlers must already be in place: SIGALRM's default
	// action would end the process.
	send_request();
	for (;;) {
		pollfd pfd = {g.fd, POLLIN, 0};
		int ready = ppoll(&pfd, 1, nullptr, &waiting);
		if (interrupt_pending)
			finish();
		if (alarm_pending) {
			alarm_pending = 0;
			if (g.last_sent)
				finish();
			send_request();
		}
		// Tested after the flags, because a signal makes ppoll return -1 and its work must still
		// be done.
		if (ready <= 0 || !(pfd.revents & POLLIN))
			continue;
		sockaddr_in from;
		socklen_t fromlen = sizeof(from);
		// The packet may be gone despite the ppoll result; a blocking receive would then stall
		// with both signals held.
		ssize_t n = recvfrom(g.fd, packet, bufsize, MSG_DONTWAIT, (sockaddr *)&from, &fromlen);
		if (n < 0) {
			if (errno != EINTR && errno != EAGAIN)
				zl_perror_msg("recvfrom");
			continue;
		}
		take_packet(packet, (size_t)n, from);
	}
}
