// wget and ftpget: buffered reads from a TCP connection that give up
// after the read time-out instead of waiting for ever on a silent server.
#include "zl.h"
#include "net/wget_conn.h"

#include <ctime>
#include <netinet/in.h>
#include <poll.h>

void (*net_tick)(void);

int net_read_timeout(void)
{
	const char *text = getenv("TMOUT");
	int seconds = text ? atoi(text) : 0;
	return seconds > 0 ? seconds : 900;
}

namespace {

long long now_ms(void)
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Waits until fd is readable, calling net_tick every second meanwhile.
void wait_readable(int fd)
{
	const long long deadline = now_ms() + (long long)net_read_timeout() * 1000;
	for (;;) {
		long long left = deadline - now_ms();
		if (left <= 0) {
			errno = ETIMEDOUT;
			zl_perror_msg_and_die("network read error");
		}
		pollfd p = {fd, POLLIN, 0};
		int slice = net_tick && left > 1000 ? 1000 : (int)left;
		int ready = poll(&p, 1, slice);
		if (net_tick)
			net_tick();
		if (ready > 0)
			return;
		if (ready < 0 && errno != EINTR)
			zl_perror_msg_and_die("network read error");
	}
}

// One read after the wait; 0 at the end of the connection.
size_t read_waiting(int fd, void *buf, size_t n)
{
	wait_readable(fd);
	ssize_t got;
	do
		got = read(fd, buf, n);
	while (got < 0 && errno == EINTR);
	if (got < 0)
		zl_perror_msg_and_die("network read error");
	return (size_t)got;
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
	if (zl_full_write(c->fd, data, n) != (ssize_t)n)
		zl_perror_msg_and_die("write error");
}
