// tftpd: receives one firmware image or configuration file per start and
// hands it to the platform to write to flash. The system manager starts
// it with the already bound server socket on descriptor 3. Read requests
// are refused; every way out exits 0.
#include "zl.h"
#include "applets.h"
#include "platform/tlm.h"
#include "tftp_packet.h"

#include <csignal>
#include <ctime>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>

namespace {

enum { OPT_v = 1 << 0 };
enum { ENTITY_TFTPD = 26, SERVER_FD = 3, REQUEST_WAIT = 300, BLOCK_WAIT = 5, BLOCK_WAITS = 4 };

// The text sent with each error code when the caller gives none; clients
// show it to their users, who know these words.
const char *const error_texts[] = {
	"Undefined error code", "File not found", "Access violation",
	"Disk full or allocation exceeded", "Illegal TFTP operation", "Unknown transfer ID",
	"File already exists", "No such user", "Failure to negotiate RFC2347 options",
};
static_assert(sizeof(error_texts) / sizeof(error_texts[0]) == TFTP_ERR_OPTIONS + 1);

// The platform log lines carry fixed function names and line numbers
// ("tftpd_receive" 540 and 548, "handler_sigterm" 96): the platform's log
// filters know the daemon's messages by them, wherever the calls stand in
// this file.

void *msg_handle;
char ifname[TLM_IFNAME_SIZE];
int transfer_fd = -1;
bool load_started;          // a load-starting message went out: load-done must follow
volatile sig_atomic_t pending_signal;

// Every way out: close the transfer socket and, once a load started, tell
// the system manager it ended, so it never waits for a load that is over.
ZL_NORETURN void finish(void)
{
	if (transfer_fd >= 0)
		close(transfer_fd);
	if (load_started)
		tlmImg_sendLoadDoneMsg(msg_handle);
	fflush(stdout);
	exit(0);
}

ZL_NORETURN void fatal(const char *what)
{
	printf("fatal: %s\n", what);
	finish();
}

void on_sigterm(int sig)
{
	pending_signal = sig;
}

// SIGTERM stays blocked except while waiting for a packet, so it is seen
// at exactly one place and never interrupts the work in between.
sigset_t wait_mask;

void catch_sigterm(void)
{
	struct sigaction sa = {};
	sa.sa_handler = on_sigterm;
	sigaction(SIGTERM, &sa, nullptr);
	sigset_t term;
	sigemptyset(&term);
	sigaddset(&term, SIGTERM);
	sigprocmask(SIG_BLOCK, &term, &wait_mask);
	sigdelset(&wait_mask, SIGTERM);
}

// Waits up to `seconds` for the descriptor to become readable: 1 ready,
// 0 timed out, -1 failed. A termination request ends the process here.
int wait_readable(int fd, time_t seconds)
{
	for (;;) {
		fd_set set;
		FD_ZERO(&set);
		FD_SET(fd, &set);
		struct timespec ts = {seconds, 0};
		int n = pselect(fd + 1, &set, nullptr, nullptr, &ts, &wait_mask);
		if (pending_signal) {
			log_log(5, "handler_sigterm", 96, "received signal %d", (int)pending_signal);
			finish();
		}
		if (n >= 0 || errno != EINTR)
			return n;
	}
}

time_t monotonic_seconds(void)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return now.tv_sec;
}

void send_packet(const unsigned char *pkt, size_t len, const char *what)
{
	ssize_t n;
	do
		n = send(transfer_fd, pkt, len, 0);
	while (n < 0 && errno == EINTR);
	if (n != (ssize_t)len && what)
		fatal(what);
}

void send_error(unsigned code, const char *text)
{
	unsigned char pkt[TFTP_PACKET_SIZE];
	if (!text)
		text = error_texts[code];
	size_t len = strlen(text);
	zl_put_be16(pkt, TFTP_ERROR);
	zl_put_be16(pkt + 2, code);
	memcpy(pkt + 4, text, len + 1);
	send_packet(pkt, len + 5, nullptr);
}

void send_ack(unsigned block)
{
	unsigned char pkt[TFTP_HEADER_SIZE];
	zl_put_be16(pkt, TFTP_ACK);
	zl_put_be16(pkt + 2, block & 0xffff);
	send_packet(pkt, sizeof(pkt), "tftpd_ack send");
}

// Reads the data packet with block number `block` (compared modulo 65536,
// the width on the wire) into pkt and returns its length. A packet with
// another number is never taken for it. A lost acknowledgement is sent
// again after each silent wait and whenever the client repeats itself. The block must come within four waits' time, however
// many other packets arrive meanwhile.
ssize_t read_block(unsigned char *pkt, unsigned block)
{
	unsigned expected = block & 0xffff, previous = (block - 1) & 0xffff;
	time_t deadline = monotonic_seconds() + BLOCK_WAITS * BLOCK_WAIT;
	for (time_t left; (left = deadline - monotonic_seconds()) > 0;) {
		int ready = wait_readable(transfer_fd, left < BLOCK_WAIT ? left : (time_t)BLOCK_WAIT);
		if (ready == 0) {
			send_ack(previous);
			continue;
		}
		if (ready != 1)
			fatal("select failed");
		ssize_t n = recv(transfer_fd, pkt, TFTP_PACKET_SIZE, 0);
		if (n < 0)
			fatal("failed to read (data)");
		if (n < TFTP_HEADER_SIZE)
			continue;
		unsigned opcode = zl_get_be16(pkt), number = zl_get_be16(pkt + 2);
		if (opcode == TFTP_ERROR) {
			pkt[n < TFTP_PACKET_SIZE ? n : TFTP_PACKET_SIZE - 1] = '\0';
			zl_error_msg("%s", (char *)pkt + 4);
			finish();
		}
		if (opcode == TFTP_DATA && number == expected)
			return n;
		// A repeat of the previous block, or of the request itself while
		// block 1 is awaited: the acknowledgement was lost on its way.
		if ((opcode == TFTP_DATA && number == previous) || (opcode == TFTP_WRQ && expected == 1))
			send_ack(previous);
	}
	zl_error_msg("last timeout");
	finish();
}

// The final acknowledgement may be lost too, and the client then repeats
// its last block: acknowledge it again until the client has been quiet for
// one wait (and not longer than four, however much arrives).
void linger(unsigned block)
{
	unsigned char pkt[TFTP_PACKET_SIZE];
	time_t deadline = monotonic_seconds() + BLOCK_WAITS * BLOCK_WAIT;
	while (monotonic_seconds() < deadline && wait_readable(transfer_fd, BLOCK_WAIT) == 1) {
		ssize_t n = recv(transfer_fd, pkt, sizeof(pkt), 0);
		if (n < 0)
			return;
		if (n >= TFTP_HEADER_SIZE && zl_get_be16(pkt) == TFTP_DATA && zl_get_be16(pkt + 2) == (block & 0xffff))
			send_ack(block);
	}
}

// The size of the buffer follows from the first block: a configuration
// file, or a firmware image with its tag (which starts the image load).
char *allocate_for(const unsigned char *first_data, unsigned *size, bool *is_config)
{
	*is_config = tlmImg_isConfigFileLikely((const char *)first_data) != 0;
	log_log(7, "tftpd_receive", 548, "isConfigFile = %d", (int)*is_config);
	if (*is_config) {
		*size = tlmImg_getConfigFlashSize();
	} else {
		*size = tlmImg_getImageFlashSize() + tlmImg_getCorvaneImageTagSize();
		tlmImg_sendLoadStartingMsg(msg_handle, ifname);
		load_started = true;
	}
	char *buf = (char *)malloc(*size);
	if (!buf) {
		printf("Not enough memory error (%d bytes needed).\n", (int)*size);
		finish();
	}
	printf("%d bytes allocated for image\n", (int)*size);
	return buf;
}

ZL_NORETURN void receive_upload(const char *mode)
{
	if (!mode || strcasecmp(mode, "octet") != 0) {
		// Worded for the users of the common command-line clients, whose
		// word for octet mode is "bin".
		puts("Only support 'bin' mode. Type 'bin' at tftp client");
		send_error(TFTP_ERR_ILLEGAL_OP, nullptr);
		finish();
	}
	unsigned char pkt[TFTP_PACKET_SIZE];
	unsigned block = 0, size = 0;
	int total = 0;
	char *buf = nullptr;
	bool is_config = false;
	ssize_t len;
	do {
		send_ack(block++);
		len = read_block(pkt, block);
		int count = (int)len - TFTP_HEADER_SIZE;
		if (!buf) {
			if (count < TFTP_BLOCK_SIZE) {
				log_log(3, "tftpd_receive", 540,
					"first packet too short, byteRd=%d default block size=%d", count,
					TFTP_BLOCK_SIZE);
				total = count;
				break;
			}
			buf = allocate_for(pkt + TFTP_HEADER_SIZE, &size, &is_config);
		}
		// An upload of exactly the buffer size is refused: the platform keeps
		// one spare byte.
		if ((unsigned)total + count >= size) {
			printf("Image could not fit into %d byte buffer.\n", (int)size);
			finish();
		}
		memcpy(buf + total, pkt + TFTP_HEADER_SIZE, count);
		total += count;
	} while (len == TFTP_PACKET_SIZE);

	send_ack(block);
	printf("Total upload size: %d bytes\n", total);
	if (tlmImg_writeImage(buf, total, msg_handle) != 0)
		puts("Tftp Image failed: Illegal image.");
	if (!is_config) {
		tlmImg_sendLoadDoneMsg(msg_handle);
		load_started = false;
	}
	free(buf);
	linger(block);
	finish();
}

// Splits the request after its opcode into its NUL-terminated strings
// (file name, mode, ignored option pairs) and returns the mode, or null.
const char *request_mode(unsigned char *req, ssize_t len)
{
	req[len] = '\0'; // a last string without its NUL ends at the datagram's end
	const char *strings[2] = {};
	int count = 0;
	for (char *p = (char *)req + 2; p < (char *)req + len && *p && count < 64; p += strlen(p) + 1) {
		if (count < 2)
			strings[count] = p;
		++count;
	}
	return strings[1];
}

} // namespace

int tftpd_main(int argc, char **argv)
{
	tlmLog_init(ENTITY_TFTPD);
	char *verbosity = nullptr;
	if (zl_getopt_ulflags(argc, argv, "v:", &verbosity) & OPT_v) {
		int n = atoi(verbosity);
		tlmLog_setLevel(n == 0 ? 3 : n == 1 ? 5 : 7);
	}
	tlmMsg_init(ENTITY_TFTPD, &msg_handle);

	catch_sigterm();

	unsigned char req[TFTP_PACKET_SIZE + 1];
	struct sockaddr_storage peer;
	ssize_t len;
	do {
		if (wait_readable(SERVER_FD, REQUEST_WAIT) != 1)
			fatal("error during select, exit");
		char control[256];
		struct iovec iov = {req, TFTP_PACKET_SIZE};
		struct msghdr msg = {};
		msg.msg_name = &peer;
		msg.msg_namelen = sizeof(peer);
		msg.msg_iov = &iov;
		msg.msg_iovlen = 1;
		msg.msg_control = control;
		msg.msg_controllen = sizeof(control);
		len = recvmsg(SERVER_FD, &msg, 0);
		// The text brings a newline of its own, so an empty line follows
		// it: the message is logged as the device has always logged it.
		if (len < 0)
			fatal("*** error recvmsg < 0\n");
	} while (len == 0);

	transfer_fd = socket(peer.ss_family == AF_INET6 ? AF_INET6 : AF_INET, SOCK_DGRAM, 0);
	if (transfer_fd < 0)
		fatal("socket");
	if (chroot(".") < 0)
		fatal("chroot");
	struct sockaddr_storage any = {};
	any.ss_family = peer.ss_family;
	socklen_t peer_len = peer.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
	if (bind(transfer_fd, (struct sockaddr *)&any, peer_len) < 0)
		fatal("daemon-child bind");
	if (connect(transfer_fd, (struct sockaddr *)&peer, peer_len) < 0)
		fatal("daemon-child connect");
	if (tlmImg_saveIfNameFromSocket(transfer_fd, ifname) != 0)
		puts("Failed to get remote ifc name!");

	unsigned opcode = len >= 2 ? zl_get_be16(req) : 0;
	if (opcode == TFTP_RRQ) {
		send_error(TFTP_ERR_UNDEFINED, "Get not supported");
		finish();
	}
	if (opcode == TFTP_WRQ)
		receive_upload(request_mode(req, len));
	finish();
}
