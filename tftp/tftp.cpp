// tftp: a plain TFTP client, one file to or from a server (octet mode,
// 512-byte blocks, no options).
#include "zl.h"
#include "applets.h"
#include "tftp_packet.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/select.h>
#include <sys/socket.h>

namespace {

enum { OPT_g = 1 << 0, OPT_p = 1 << 1, OPT_l = 1 << 2, OPT_r = 1 << 3 };
enum { RETRIES = 5, REPLY_WAIT = 5 };

// What an error packet without a text of its own is reported as, by code;
// a code past these is reported by the exit status alone. The wording
// differs from tftpd's in places (codes 0 and 3): each side keeps the
// texts its users have always seen.
const char *const error_texts[] = {
	"Undefined error", "File not found", "Access violation", "Disk full or allocation error",
	"Illegal TFTP operation", "Unknown transfer ID", "File already exists", "No such user",
};
static_assert(sizeof(error_texts) / sizeof(error_texts[0]) == TFTP_ERR_NO_USER + 1);

struct transfer {
	bool get;
	int file_fd;
	int sock;
	struct sockaddr_in server;
	bool port_learned;    // the server's transfer port replaced the request port
	unsigned char pkt[TFTP_PACKET_SIZE];
	size_t len;           // of the packet to send
	unsigned block = 1;   // 16 bits on the wire
	bool finished;
};

void prepare_request(transfer &t, const char *remote)
{
	size_t name_len = strlen(remote) + 1;
	if (name_len + sizeof("octet") > sizeof(t.pkt) - 2)
		zl_error_msg_and_die("too long remote-filename");
	zl_put_be16(t.pkt, t.get ? TFTP_RRQ : TFTP_WRQ);
	memcpy(t.pkt + 2, remote, name_len);
	memcpy(t.pkt + 2 + name_len, "octet", sizeof("octet"));
	t.len = 2 + name_len + sizeof("octet");
}

void prepare_ack(transfer &t)
{
	zl_put_be16(t.pkt, TFTP_ACK);
	zl_put_be16(t.pkt + 2, t.block++);
	t.len = TFTP_HEADER_SIZE;
}

void prepare_data(transfer &t)
{
	zl_put_be16(t.pkt, TFTP_DATA);
	zl_put_be16(t.pkt + 2, t.block++);
	ssize_t n = zl_full_read(t.file_fd, t.pkt + TFTP_HEADER_SIZE, TFTP_BLOCK_SIZE);
	if (n < 0)
		zl_perror_msg_and_die("read");
	t.finished = n < TFTP_BLOCK_SIZE;
	t.len = TFTP_HEADER_SIZE + n;
}

ZL_NORETURN void report_server_error(const unsigned char *reply, size_t n)
{
	unsigned code = zl_get_be16(reply + 2);
	char text[TFTP_PACKET_SIZE];
	size_t len = n > TFTP_HEADER_SIZE ? strnlen((const char *)reply + 4, n - 4) : 0;
	memcpy(text, reply + 4, len);
	text[len] = '\0';
	if (len)
		zl_error_msg("server says: %s", text);
	else if (code < sizeof(error_texts) / sizeof(error_texts[0]))
		zl_error_msg("server says: %s", error_texts[code]);
	exit(1);
}

// Waits for a reply from the server. Returns its length, or 0 for a time-out
// (which includes a packet from anyone but the server).
ssize_t receive_reply(transfer &t, unsigned char *reply, int &retries)
{
	fd_set set;
	FD_ZERO(&set);
	FD_SET(t.sock, &set);
	struct timeval tv = {REPLY_WAIT, 0};
	int ready = select(t.sock + 1, &set, nullptr, nullptr, &tv);
	if (ready < 0 && errno == EINTR)
		return 0;
	if (ready < 0)
		zl_perror_msg_and_die("select");
	if (ready == 0)
		return 0;
	struct sockaddr_in from;
	socklen_t from_len = sizeof(from);
	ssize_t n = recvfrom(t.sock, reply, TFTP_PACKET_SIZE, 0, (struct sockaddr *)&from, &from_len);
	if (n < 0)
		zl_perror_msg_and_die("recvfrom");
	// The first reply names the server's transfer port; only the server's
	// own address may give it.
	if (from.sin_addr.s_addr == t.server.sin_addr.s_addr && !t.port_learned) {
		t.server.sin_port = from.sin_port;
		t.port_learned = true;
	}
	if (from.sin_addr.s_addr != t.server.sin_addr.s_addr || from.sin_port != t.server.sin_port) {
		retries = RETRIES;
		return 0;
	}
	return n;
}

int run_transfer(transfer &t)
{
	unsigned char reply[TFTP_PACKET_SIZE];
	int retries = RETRIES;
	bool send_again = true;
	for (;;) {
		if (send_again) {
			if (sendto(t.sock, t.pkt, t.len, 0, (struct sockaddr *)&t.server, sizeof(t.server)) < 0)
				zl_perror_msg_and_die("send");
			if (t.get && t.finished)
				return 0;
		}
		send_again = true;
		ssize_t n = receive_reply(t, reply, retries);
		if (n == 0) {
			zl_error_msg("timeout");
			if (--retries == 0)
				zl_error_msg_and_die("last timeout");
			continue;
		}
		unsigned opcode = n >= 2 ? zl_get_be16(reply) : 0;
		// 0x10000 matches no block: a packet too short for a number.
		unsigned number = n >= 4 ? zl_get_be16(reply + 2) : 0x10000;
		if (opcode == TFTP_ERROR && n >= 4)
			report_server_error(reply, n);
		if (!t.get && t.finished)
			return 0;
		if (t.get && opcode == TFTP_DATA && number == (t.block & 0xffff)) {
			size_t count = n - TFTP_HEADER_SIZE;
			if (zl_full_write(t.file_fd, reply + TFTP_HEADER_SIZE, count) != (ssize_t)count)
				zl_perror_msg_and_die("write");
			t.finished = count < TFTP_BLOCK_SIZE;
			prepare_ack(t);
		} else if (!t.get && opcode == TFTP_ACK && number == ((t.block - 1) & 0xffff)) {
			prepare_data(t);
		} else if (!t.get) {
			// A stray or repeated acknowledgement: answering it with data
			// again would double every later block.
			send_again = false;
			continue;
		}
		// Otherwise (a repeated data block) our last acknowledgement was
		// lost and goes out again.
		retries = RETRIES;
	}
}

} // namespace

int tftp_main(int argc, char **argv)
{
	char *local = nullptr, *remote = nullptr;
	zl_opt_complementaly = "g-p:p-g";
	uint32_t opts = zl_getopt_ulflags(argc, argv, "gpl:r:", &local, &remote);
	if (!(opts & (OPT_g | OPT_p)) || optind >= argc)
		zl_show_usage();
	transfer t = {};
	t.get = opts & OPT_g;
	if (!local)
		local = remote;
	if (!remote)
		remote = local;
	if (!local)
		zl_show_usage();

	if (strcmp(local, "-") == 0)
		t.file_fd = t.get ? STDOUT_FILENO : STDIN_FILENO;
	else
		t.file_fd = t.get ? open(local, O_WRONLY | O_CREAT | O_TRUNC, 0644) : open(local, O_RDONLY);
	if (t.file_fd < 0)
		zl_perror_msg_and_die("local file");

	t.sock = socket(AF_INET, SOCK_DGRAM, 0);
	if (t.sock < 0)
		zl_perror_msg_and_die("socket");
	struct sockaddr_in any = {};
	any.sin_family = AF_INET;
	bind(t.sock, (struct sockaddr *)&any, sizeof(any));

	struct hostent *host = xgethostbyname(argv[optind]);
	t.server.sin_family = AF_INET;
	memcpy(&t.server.sin_addr, host->h_addr_list[0], sizeof(t.server.sin_addr));
	t.server.sin_port = zl_lookup_port(argv[optind + 1], "udp", 69);

	prepare_request(t, remote);
	return run_transfer(t);
}
