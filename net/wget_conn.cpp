// wget and ftpget: buffered reads from a TCP connection that give up
// after the read time-out instead of waiting for ever on a silent server.
#include "zl.h"
#include "net/wget_conn.h"

#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>

void (*net_tick)(void);
void (*net_before_failure)(void);

void net_transfer_failed(bool system_error, const char *fmt, ...)
{
	int saved_errno = errno;
	if (net_before_failure)
		net_before_failure();
	errno = saved_errno;
	va_list ap;
	va_start(ap, fmt);
	if (system_error) {
		zl_vperror_msg(fmt, ap);
	} else {
		zl_verror_msg(fmt, ap);
		fputc('\n', stderr);
	}
	va_end(ap);
	exit(zl_default_error_retval);
}

int net_read_timeout(void)
{
	const char *text = getenv("TMOUT");
	long seconds = text ? strtol(text, nullptr, 10) : 0;
	if (seconds <= 0)
		return 900;
	return seconds < 86400 * 365 ? (int)seconds : 86400 * 365;
}

long long net_now_ms(void)
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

namespace {

// Waits until fd is ready for events, calling net_tick at least once a
// second; no readiness within the read time-out ends the program.
void wait_ready(int fd, short events, const char *failure)
{
	const long long deadline = net_now_ms() + (long long)net_read_timeout() * 1000;
	for (;;) {
		long long left = deadline - net_now_ms();
		if (left <= 0) {
			errno = ETIMEDOUT;
			net_transfer_failed(true, "%s", failure);
		}
		pollfd p = {fd, events, 0};
		int ready = poll(&p, 1, left > 1000 ? 1000 : (int)left);
		if (net_tick)
			net_tick();
		if (ready > 0)
			return;
		if (ready < 0 && errno != EINTR)
			net_transfer_failed(true, "%s", failure);
	}
}

// One read of what has arrived, waiting only when nothing has; 0 at the
// end of the connection. The socket does not block, so data that flows
// costs one system call per read.
size_t read_waiting(int fd, void *buf, size_t n)
{
	for (;;) {
		ssize_t got = read(fd, buf, n);
		if (got >= 0) {
			if (net_tick)
				net_tick();
			return (size_t)got;
		}
		if (errno == EAGAIN || errno == EWOULDBLOCK)
			wait_ready(fd, POLLIN, "network read error");
		else if (errno != EINTR)
			net_transfer_failed(true, "network read error");
	}
}

// Refills the buffer; false at the end of the connection.
bool refill(net_conn *c)
{
	c->pos = 0;
	c->len = read_waiting(c->fd, c->buf, sizeof(c->buf));
	return c->len > 0;
}

} // namespace

void conn_connect(net_conn *c, const sockaddr_in *addr)
{
	c->fd = xconnect(addr);
	fcntl(c->fd, F_SETFL, fcntl(c->fd, F_GETFL) | O_NONBLOCK);
	c->pos = c->len = 0;
}

void conn_close(net_conn *c)
{
	if (c->fd >= 0)
		close(c->fd);
	c->fd = -1;
	c->pos = c->len = 0;
}

size_t conn_read(net_conn *c, void *out, size_t n)
{
	if (c->pos == c->len) {
		// Large reads bypass the buffer: one copy less for the body.
		if (n >= sizeof(c->buf))
			return read_waiting(c->fd, out, n);
		if (!refill(c))
			return 0;
	}
	size_t take = c->len - c->pos < n ? c->len - c->pos : n;
	memcpy(out, c->buf + c->pos, take);
	c->pos += take;
	return take;
}

int conn_read_line(net_conn *c, char *line, size_t size, bool *cut)
{
	size_t len = 0;
	bool any = false;
	*cut = false;
	for (;;) {
		if (c->pos == c->len && !refill(c))
			break;
		any = true;
		char ch = c->buf[c->pos++];
		if (ch == '\n')
			break;
		if (len + 1 < size)
			line[len++] = ch;
		else
			*cut = true;
	}
	line[len] = '\0';
	return any ? (int)len : -1;
}

void conn_write(net_conn *c, const char *data, size_t n)
{
	while (n) {
		ssize_t done = write(c->fd, data, n);
		if (done >= 0) {
			data += done;
			n -= (size_t)done;
		} else if (errno == EAGAIN || errno == EWOULDBLOCK) {
			wait_ready(c->fd, POLLOUT, "write error");
		} else if (errno != EINTR) {
			net_transfer_failed(true, "write error");
		}
	}
}
