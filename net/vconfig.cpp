// vconfig: creates and removes 802.1Q VLAN devices and sets their options
// through the kernel's VLAN ioctl.
#include "zl.h"

#include <climits>
#include <fcntl.h>
#include <linux/if_vlan.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

// Turns one command line into one vlan_ioctl_args request and gives it to the kernel in a single
// SIOCSIFVLAN call. The word in argv[1] picks a table row, which fixes both the argument count and
// the request number; the other arguments are then range-checked and stored in the fields that
// request uses. Bad arguments end the program before the socket is opened.
const char VLAN_CONFIG[] = "/proc/net/vlan/config";

// The request's command numbers; nfmark_to_priority is the router
// kernel's own.
enum {
	VLAN_ADD = 0,
	VLAN_REM = 1,
	VLAN_SET_INGRESS = 2,
	VLAN_SET_EGRESS = 3,
	VLAN_SET_NAME_TYPE = 6,
	VLAN_SET_FLAG = 7,
	VLAN_NFMARK_TO_PRIORITY = 10,
};

struct vlan_command {
	const char *word;
	unsigned char argc; // the program name included
	unsigned char cmd;
};

// The counts are exact: "add eth0 5" makes argc 4 with the program name.
const vlan_command commands[] = {
	{"add", 4, VLAN_ADD},
	{"rem", 3, VLAN_REM},
	{"set_name_type", 3, VLAN_SET_NAME_TYPE},
	{"set_flag", 4, VLAN_SET_FLAG},
	{"set_egress_map", 5, VLAN_SET_EGRESS},
	{"set_ingress_map", 5, VLAN_SET_INGRESS},
	{"nfmark_to_priority", 4, VLAN_NFMARK_TO_PRIORITY},
};

struct name_type {
	const char *word;
	unsigned char type;
};

const name_type name_types[] = {
	{"VLAN_PLUS_VID", VLAN_NAME_TYPE_PLUS_VID},
	{"VLAN_PLUS_VID_NO_PAD", VLAN_NAME_TYPE_PLUS_VID_NO_PAD},
	{"DEV_PLUS_VID", VLAN_NAME_TYPE_RAW_PLUS_VID},
	{"DEV_PLUS_VID_NO_PAD", VLAN_NAME_TYPE_RAW_PLUS_VID_NO_PAD},
};

const vlan_command *find_command(const char *word)
{
	for (const vlan_command &c : commands)
		if (strcasecmp(c.word, word) == 0)
			return &c;
	return nullptr;
}

unsigned name_type_of(const char *word)
{
	for (const name_type &t : name_types)
		if (strcasecmp(t.word, word) == 0)
			return t.type;
	// No value is returned here because the code relies on zl_show_usage() not coming back.
	zl_show_usage();
}

} // namespace

int vconfig_main(int argc, char **argv)
{
	if (argc < 3)
		zl_show_usage();
	// Without the file the kernel has no VLAN support.
	int probe = open(VLAN_CONFIG, O_RDONLY);
	if (probe < 0)
		zl_perror_msg_and_die("open %s", VLAN_CONFIG);
	close(probe);
	const vlan_command *c = find_command(argv[1]);
	// The null test must come first, since the count is read through c.
	if (!c || argc != c->argc)
		zl_show_usage();

	vlan_ioctl_args req;
	memset(&req, 0, sizeof(req));
	req.cmd = c->cmd;
	// This is the one command whose argument is a word from a table and not a device name.
	if (c->cmd == VLAN_SET_NAME_TYPE) {
		req.u.name_type = name_type_of(argv[2]);
	} else {
		if (strlen(argv[2]) >= IFNAMSIZ)
			zl_error_msg_and_die("if_name >= %d chars", IFNAMSIZ);
		strcpy(req.device1, argv[2]);
		// The values share the union u, so each command may set just one of its members; VLAN_REM
		// needs nothing beyond device1.
		switch (c->cmd) {
		case VLAN_ADD:
			req.u.VID = (int)zl_xgetularg10_bnd(argv[3], 0, 4095);
			break;
		case VLAN_SET_FLAG:
			req.u.flag = (unsigned)zl_xgetularg10_bnd(argv[3], 0, 1);
			break;
		case VLAN_NFMARK_TO_PRIORITY:
			req.u.flag = (unsigned)zl_xgetularg10_bnd(argv[3], 0, 29);
			break;
		case VLAN_SET_EGRESS:
		case VLAN_SET_INGRESS:
			req.u.skb_priority = (unsigned)zl_xgetularg10_bnd(argv[3], 0, UINT_MAX);
			req.vlan_qos = (short)zl_xgetularg10_bnd(argv[4], 0, 7);
			break;
		}
	}
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	if (fd < 0 || ioctl(fd, SIOCSIFVLAN, &req) < 0)
		zl_perror_msg_and_die("socket or ioctl error for %s", argv[1]);
	return 0;
}
