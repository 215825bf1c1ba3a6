// syslogd's message path: from a received datagram to the log file, the
// ring or the remote log host.
#include "zl.h"
#include "logging/log_ring.h"
#include "logging/syslog_names.h"
#include "logging/syslogd.h"

#include <arpa/inet.h>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

// A received datagram is split into cleaned messages, each handed with its priority to a callback.
// The filter takes a priority and message, drops what is over both level limits, settles the time
// stamp and passes the text first to the remote sender, then to the local writer. Settings come
// from syslogd_conf; the remote socket and its address are shared by the opener, which fills them,
// and the sender, which calls the opener whenever the socket is not yet there.
syslogd_config syslogd_conf = {"/var/log/messages", nullptr, 514, -1, -1, false, false, false, {}};

namespace {

// Stays -1 until open_remote succeeds; remote_addr may be used only once this is 0 or more.
int remote_fd = -1;
struct sockaddr_in remote_addr;

// Without all_remote only text after the tag is forwarded: priority 13 with "app: [SysLog]: disk
// full" goes out as "<13>disk full", and an untagged message is skipped. The prefix shares the
// 1024 characters of out, so a very long message loses its tail.
void send_remote(int priority, const char *text)
{
	if (remote_fd < 0)
		open_remote();
	if (remote_fd < 0)
		return;
	char out[SYSLOGD_MAX_MESSAGE + 1];
	if (syslogd_conf.all_remote) {
		snprintf(out, sizeof(out), "<%d> %s", priority, text);
	} else {
		static const char tag[] = "[SysLog]: ";
		const char *tagged = strstr(text, tag);
		if (!tagged)
			return;
		snprintf(out, sizeof(out), "<%d>%s", priority, tagged + sizeof(tag) - 1);
	}
	unsigned delay = 1;
	// Only an interrupted send is repeated, after 1, 2, 4 and so on seconds; any other error gives
	// up on this message and keeps the socket.
	while (sendto(remote_fd, out, strlen(out), 0, (struct sockaddr *)&remote_addr, sizeof(remote_addr)) < 0
	       && errno == EINTR) {
		sleep(delay);
		delay *= 2;
	}
}

bool write_whole(const char *path, int flags, const char *text, size_t len, bool lock)
{
	int fd = device_open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | flags);
	if (fd < 0)
		return false;
	struct flock fl = {};
	fl.l_whence = SEEK_SET;
	fl.l_start = 0;
	// The lock covers just the first byte of the file. It is advisory, so it holds off only
	// writers that lock that same byte.
	fl.l_len = 1;
	if (lock) {
		fl.l_type = F_WRLCK;
		fcntl(fd, F_SETLKW, &fl);
	}
	// A short write counts as failure, so the caller repeats the whole line on its next output
	// even if part of it already landed here.
	bool ok = zl_full_write(fd, text, len) == (ssize_t)len;
	if (lock) {
		fl.l_type = F_UNLCK;
		fcntl(fd, F_SETLKW, &fl);
	}
	close(fd);
	return ok;
}

#define LOCAL_LINE_FORMAT "%s %s %s %s %3i\n"

// A line that cannot be written whole (no file, full disk) goes to the
// console instead, and failing that to standard error.
void write_local(const char *stamp, const char *name, const char *text)
{
	// The 9 stands for four blanks, three digits, the newline and the NUL. Lengths 15, 3, 11 and 2
	// give 31 + 9 = 40.
	int count = (int)(strlen(stamp) + strlen(syslogd_conf.hostname) + strlen(name) + strlen(text) + 9);
	if (ring_attached()) {
		char line[1024];
		snprintf(line, sizeof(line) - 1, LOCAL_LINE_FORMAT, stamp, syslogd_conf.hostname, name, text, count);
		ring_append(line);
		return;
	}
	char line[1280]; // stamp, host name, priority name, message and count fit
	int len = snprintf(line, sizeof(line), LOCAL_LINE_FORMAT, stamp, syslogd_conf.hostname, name, text, count);
	if (write_whole(syslogd_conf.log_file, O_CREAT | O_APPEND, line, len, true))
		return;
	// Never created: a missing console must not become a file in /dev.
	if (write_whole("/dev/console", 0, line, len, false))
		return;
	fprintf(stderr, "Bummer, can't print: %s", line);
	fflush(stderr);
}

// Checks only the separators of a stamp such as "Jan  5 12:34:56 ", not its digits. The length
// test comes first so that index 15 is inside the string.
bool has_own_stamp(const char *m)
{
	return strlen(m) >= 16 && m[3] == ' ' && m[6] == ' ' && m[9] == ':' && m[12] == ':' && m[15] == ' ';
}

} // namespace

// Each outer round emits one message, ended by a NUL, the end of the data or a full buffer; the
// rest of an overlong message follows as another one, starting again from priority 13. "<14>a",
// NUL, "<11>b" gives (14, "a") and (11, "b"). A NUL at the end adds no empty message.
void syslogd_parse_datagram(const char *buf, size_t len, void (*emit)(int, const char *))
{
	// Room for a two-character replacement begun at the last place, and the NUL.
	char clean[SYSLOGD_MAX_MESSAGE + 2];
	const unsigned char *in = (const unsigned char *)buf;
	size_t i = 0;
	while (i < len) {
		int priority = 13; // user.notice
		bool priority_taken = false;
		size_t n = 0;
		while (i < len && in[i] != '\0' && n < SYSLOGD_MAX_MESSAGE) {
			unsigned char c = in[i++];
			if (c == '<' && !priority_taken) {
				priority_taken = true;
				int value = 0;
				for (; i < len && in[i] >= '0' && in[i] <= '9'; ++i)
					if (value < 1024) // stays clear of overflow; anything larger is out of range
						value = value * 10 + (in[i] - '0');
				// A NUL is left in place here, since it must still end the message.
				if (i < len && in[i] != '\0')
					++i; // the '>'
				priority = value >= 1024 ? 13 : value;
			} else if (c == '\n') {
				clean[n++] = ' ';
			} else if (c < 0x20) {
				clean[n++] = '^';
				// Flipping bit 6 gives the caret form: a tab, 0x09, becomes 0x49, shown as "^I".
				clean[n++] = (char)(c ^ 0x40);
			} else {
				clean[n++] = (char)c;
			}
		}
		clean[n] = '\0';
		emit(priority, clean);
		if (i < len && in[i] == '\0')
			++i;
	}
}

// If no socket can be made, the daemon carries on only when a local output exists; otherwise it
// ends.
void open_remote(void)
{
	memset(&remote_addr, 0, sizeof(remote_addr));
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	if (fd < 0) {
		if (syslogd_conf.local || ring_attached())
			zl_perror_msg("cannot create socket");
		else
			zl_perror_msg_and_die("cannot create socket");
		return;
	}
	zl_lookup_host(&remote_addr, syslogd_conf.remote_host);
	remote_addr.sin_port = htons((uint16_t)syslogd_conf.remote_port);
	// The kernel refuses datagrams to a broadcast address unless the socket has this option.
	if (syslogd_conf.broadcast) {
		int on = 1;
		if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0)
			puts("setsockopt error");
	}
	// Set last, so that a valid descriptor implies a filled address and port.
	remote_fd = fd;
}

void log_line(int priority, const char *message)
{
	char name[20];
	// The low three bits are the level, the bits above it the facility: 30 splits into 24 and 6.
	const char *facility = syslog_facility_name(priority & 0x3F8);
	const char *level = syslog_level_name(priority & 7);
	if (facility && level)
		snprintf(name, sizeof(name), "%s.%s", facility, level);
	else
		snprintf(name, sizeof(name), "<%d>", priority);

	// Lower levels are more urgent and the limit is inclusive; a limit of -1 lets nothing through.
	bool for_local = (priority & 7) <= syslogd_conf.local_limit;
	if (!for_local && (priority & 7) > syslogd_conf.remote_limit)
		return;

	char stamp[16];
	const char *text = message;
	if (has_own_stamp(message)) {
		memcpy(stamp, message, 15);
		text = message + 16;
	} else {
		time_t now = time(nullptr);
		// ctime gives "Wed Jun 30 21:49:08 1993"; skipping the weekday leaves the 15 characters of
		// the stamp.
		memcpy(stamp, ctime(&now) + 4, 15);
	}
	stamp[15] = '\0';

	if (syslogd_conf.remote_host)
		send_remote(priority, text);
	if (for_local && (syslogd_conf.local || ring_attached()))
		write_local(stamp, name, text);
}
