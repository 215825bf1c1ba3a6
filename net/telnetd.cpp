// telnetd: one process serves every telnet connection from one select
// loop; each connection relays between its socket and a pseudo-terminal
// through two fixed buffers.
#include "zl.h"
#include "net/telnetd.h"

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <syslog.h>

namespace {

constexpr int RING_SIZE = 4000;
constexpr int ACCEPT_PAUSE_MS = 1000;

// A circular buffer; both indexes return to 0 whenever it empties.
struct ring {
	int in, out, len;
	unsigned char data[RING_SIZE];
};

struct telnet_conn {
	telnet_conn *next;
	int sock_fd;
	int pty_fd;
	pid_t child_pid;
	telnet_input input;
	ring to_pty; // from the client, filtered, for the terminal
	ring to_net; // from the terminal for the client
};

// Where the next read may store, and how much fits there without wrapping.
unsigned char *ring_space(ring *r, size_t *n)
{
	int fit = RING_SIZE - r->in;
	*n = (size_t)(fit < RING_SIZE - r->len ? fit : RING_SIZE - r->len);
	return r->data + r->in;
}

void ring_added(ring *r, size_t n)
{
	r->in = (r->in + (int)n) % RING_SIZE;
	r->len += (int)n;
}

// The oldest bytes held, as many as lie together before the wrap.
unsigned char *ring_data(ring *r, size_t *n)
{
	int run = RING_SIZE - r->out;
	*n = (size_t)(run < r->len ? run : r->len);
	return r->data + r->out;
}

// Terminal output for the client, with every 255 byte doubled so that the
// client takes it for data and not for the start of a command. The ring
// must have room for twice n bytes.
void ring_add_escaped(ring *r, const unsigned char *bytes, size_t n)
{
	for (size_t i = 0; i < n; ++i) {
		for (int copies = bytes[i] == TELNET_IAC ? 2 : 1; copies; --copies) {
			r->data[r->in] = bytes[i];
			r->in = (r->in + 1) % RING_SIZE;
			++r->len;
		}
	}
}

void ring_taken(ring *r, size_t n)
{
	r->out = (r->out + (int)n) % RING_SIZE;
	r->len -= (int)n;
	if (r->len == 0)
		r->in = r->out = 0;
}

// Whether a read from the terminal can be taken: one byte, doubled, needs two.
bool has_room_for_output(const ring *r)
{
	return r->len <= RING_SIZE - 2;
}

// The client is asked to let the server echo and to send its window size.
const unsigned char option_requests[] = {
	TELNET_IAC, TELNET_DO, TELNET_OPT_ECHO,
	TELNET_IAC, TELNET_DO, TELNET_OPT_NAWS,
	TELNET_IAC, TELNET_DO, TELNET_OPT_LFLOW,
	TELNET_IAC, TELNET_WILL, TELNET_OPT_ECHO,
	TELNET_IAC, TELNET_WILL, TELNET_OPT_SGA,
};

void set_nonblocking(int fd)
{
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

int max_of(int a, int b) { return a > b ? a : b; }

long long monotonic_ms(void)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// *out_of_descriptors is set when accept failed for want of descriptors
// or memory: the connection stays queued and the socket readable.
telnet_conn *accept_connection(int listen_fd, int highest_fd, const char *issue_file, const char *login,
                               bool *out_of_descriptors)
{
	int sock = accept(listen_fd, nullptr, nullptr);
	if (sock < 0) {
		*out_of_descriptors = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
		return nullptr;
	}
	char slave[64];
	int pty = telnetd_open_pty(slave, sizeof(slave));
	telnet_conn *c = nullptr;
	// select cannot watch descriptors from FD_SETSIZE on.
	if (pty >= 0 && pty < FD_SETSIZE && sock < FD_SETSIZE)
		c = (telnet_conn *)calloc(1, sizeof(*c));
	if (!c) {
		syslog(LOG_ERR, "All network ports in use!");
		if (pty >= 0)
			close(pty);
		close(sock);
		return nullptr;
	}
	set_nonblocking(sock);
	c->sock_fd = sock;
	c->pty_fd = pty;
	memcpy(c->to_net.data, option_requests, sizeof(option_requests));
	ring_added(&c->to_net, sizeof(option_requests));

	pid_t pid = fork();
	if (pid < 0) {
		syslog(LOG_ERR, "Can`t forking");
		close(pty);
		close(sock);
		free(c);
		return nullptr;
	}
	if (pid == 0)
		telnetd_start_login(slave, max_of(highest_fd, max_of(sock, pty)), issue_file, login);
	c->child_pid = pid;
	return c;
}

void close_connection(telnet_conn **list, telnet_conn *c)
{
	while (*list != c)
		list = &(*list)->next;
	*list = c->next;
	kill(c->child_pid, SIGKILL);
	while (wait4(c->child_pid, nullptr, 0, nullptr) < 0 && errno == EINTR)
		continue;
	close(c->pty_fd);
	close(c->sock_fd);
	free(c);
}

// A read or write that did nothing for now, as opposed to a dead end.
bool try_again_later(ssize_t n)
{
	return n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
}

// One pass over a connection; false when it has to be closed.
bool serve_connection(telnet_conn *c, fd_set *readable, fd_set *writable)
{
	size_t n;
	ssize_t done;
	if (c->to_pty.len > 0 && FD_ISSET(c->pty_fd, writable)) {
		unsigned char *p = ring_data(&c->to_pty, &n);
		done = write(c->pty_fd, p, n);
		if (done > 0)
			ring_taken(&c->to_pty, (size_t)done);
		else if (!try_again_later(done))
			return false;
	}
	if (c->to_net.len > 0 && FD_ISSET(c->sock_fd, writable)) {
		unsigned char *p = ring_data(&c->to_net, &n);
		// A client that went away ends its connection, not the daemon.
		done = send(c->sock_fd, p, n, MSG_NOSIGNAL);
		if (done > 0)
			ring_taken(&c->to_net, (size_t)done);
		else if (!try_again_later(done))
			return false;
	}
	if (c->to_pty.len < RING_SIZE && FD_ISSET(c->sock_fd, readable)) {
		unsigned char *p = ring_space(&c->to_pty, &n);
		done = read(c->sock_fd, p, n);
		if (done > 0) {
			ring_added(&c->to_pty, telnet_filter_input(&c->input, p, (size_t)done));
			if (c->input.size_changed) {
				struct winsize ws = {};
				ws.ws_col = c->input.cols;
				ws.ws_row = c->input.rows;
				ioctl(c->pty_fd, TIOCSWINSZ, &ws);
			}
		} else if (!try_again_later(done)) {
			return false;
		}
	}
	if (has_room_for_output(&c->to_net) && FD_ISSET(c->pty_fd, readable)) {
		// At most half the free space: doubled, the bytes still fit.
		unsigned char bytes[RING_SIZE / 2];
		done = read(c->pty_fd, bytes, (size_t)(RING_SIZE - c->to_net.len) / 2);
		if (done > 0)
			ring_add_escaped(&c->to_net, bytes, (size_t)done);
		else if (!try_again_later(done))
			return false;
	}
	return true;
}

int open_listening_socket(int port)
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	if (fd < 0)
		zl_perror_msg_and_die("socket");
	int on = 1;
	setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
	struct sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_port = htons((uint16_t)port);
	addr.sin_addr.s_addr = htonl(INADDR_ANY);
	if (bind(fd, (struct sockaddr *)&addr, sizeof(addr)) < 0)
		zl_perror_msg_and_die("bind");
	if (listen(fd, 1) < 0)
		zl_perror_msg_and_die("listen");
	// A client that resets before accept must not leave accept waiting.
	set_nonblocking(fd);
	return fd;
}

} // namespace

int telnetd_main(int argc, char **argv)
{
	const char *issue_file = "/etc/issue.net";
	// A program that asks for credentials: a bare shell here would give
	// anyone who reaches the port a root shell.
	const char *login = "/bin/login";
	int port = 23;
	int opt;
	while ((opt = getopt(argc, argv, "f:l:p:")) > 0) {
		switch (opt) {
		case 'f': issue_file = optarg; break;
		case 'l': login = optarg; break;
		case 'p': port = (int)zl_xgetularg10_bnd(optarg, 0, 65535); break;
		default: zl_show_usage();
		}
	}
	if (access(login, X_OK) != 0)
		zl_error_msg_and_die("'%s' unavailable.", login);
	openlog(zl_applet_name, 0, LOG_USER);
	int listen_fd = open_listening_socket(port);
	if (daemon(0, 0) < 0)
		zl_perror_msg_and_die("daemon");

	telnet_conn *conns = nullptr;
	// While accept fails for want of descriptors the listening socket
	// stays readable; it is left out of select until a connection closes
	// or the pause is over, so that the shortage cannot make the loop spin.
	bool accept_paused = false;
	long long paused_since = 0;
	for (;;) {
		fd_set readable, writable;
		FD_ZERO(&readable);
		FD_ZERO(&writable);
		if (accept_paused)
			accept_paused = monotonic_ms() - paused_since < ACCEPT_PAUSE_MS;
		if (!accept_paused)
			FD_SET(listen_fd, &readable);
		// Taken afresh from the open connections on every pass, so no
		// live descriptor is ever left above the range select watches.
		int highest = listen_fd;
		for (telnet_conn *c = conns; c; c = c->next) {
			if (c->to_pty.len > 0)
				FD_SET(c->pty_fd, &writable);
			if (c->to_pty.len < RING_SIZE)
				FD_SET(c->sock_fd, &readable);
			if (c->to_net.len > 0)
				FD_SET(c->sock_fd, &writable);
			if (has_room_for_output(&c->to_net))
				FD_SET(c->pty_fd, &readable);
			highest = max_of(highest, max_of(c->sock_fd, c->pty_fd));
		}
		struct timeval pause = {ACCEPT_PAUSE_MS / 1000, ACCEPT_PAUSE_MS % 1000 * 1000};
		if (select(highest + 1, &readable, &writable, nullptr, accept_paused ? &pause : nullptr) < 0)
			continue;
		if (FD_ISSET(listen_fd, &readable)) {
			bool out_of_descriptors = false;
			if (telnet_conn *c = accept_connection(listen_fd, highest, issue_file, login,
			                                       &out_of_descriptors)) {
				c->next = conns;
				conns = c;
			} else if (out_of_descriptors) {
				accept_paused = true;
				paused_since = monotonic_ms();
			}
		}
		for (telnet_conn *c = conns, *next; c; c = next) {
			next = c->next;
			if (!serve_connection(c, &readable, &writable)) {
				close_connection(&conns, c);
				accept_paused = false;
			}
		}
	}
}
