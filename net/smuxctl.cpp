// smuxctl: creates and removes overlay devices of the kernel's service
// multiplexer (one per service type on a lower-layer device) through its
// device-private ioctl.
#include "zl.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

constexpr unsigned long SMUX_IOCTL = 0x89C2;

enum { SMUX_ADD = 0, SMUX_REM = 1 };

// The request the multiplexer reads: 40 bytes.
struct smux_request {
	int cmd;
	int service;
	char lower[IFNAMSIZ];
	char overlay[IFNAMSIZ];
};
static_assert(sizeof(smux_request) == 40);

struct smux_word {
	const char *word;
	unsigned char argc; // commands: the program name included; services: unused
	unsigned char value;
};

const smux_word commands[] = {{"add", 5, SMUX_ADD}, {"rem", 3, SMUX_REM}};
const smux_word services[] = {{"pppoe", 0, 0}, {"ipoe", 0, 1}, {"bridge", 0, 2}};

template <size_t N> const smux_word *find_word(const smux_word (&table)[N], const char *word)
{
	for (const smux_word &w : table)
		if (strcasecmp(w.word, word) == 0)
			return &w;
	return nullptr;
}

// A device name cut to fit would name another device.
void copy_name(char field[IFNAMSIZ], const char *name)
{
	if (strlen(name) >= IFNAMSIZ)
		zl_error_msg_and_die("if_name >= %d chars", IFNAMSIZ);
	strcpy(field, name);
}

} // namespace

int smuxctl_main(int argc, char **argv)
{
	if (argc <= 2)
		zl_show_usage();
	const smux_word *command = find_word(commands, argv[1]);
	if (!command || argc != command->argc)
		zl_show_usage();

	smux_request req;
	memset(&req, 0, sizeof(req));
	req.cmd = command->value;
	const char *what = argv[1];
	if (command->value == SMUX_ADD) {
		const smux_word *service = find_word(services, argv[2]);
		if (!service)
			zl_show_usage();
		req.service = service->value;
		copy_name(req.lower, argv[3]);
		copy_name(req.overlay, argv[4]);
		what = argv[2];
	} else {
		copy_name(req.overlay, argv[2]);
	}
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	if (fd < 0 || ioctl(fd, SMUX_IOCTL, &req) < 0)
		zl_perror_msg_and_die("socket or ioctl error for %s", what);
	return 0;
}
