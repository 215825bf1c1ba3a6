// ifconfig: show network interfaces, or configure one, keyword by keyword.
#include "zl.h"
#include "net/interface.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <sys/ioctl.h>

namespace {

enum argument_kind : unsigned char {
	ARG_NONE,
	ARG_INT,
	ARG_INET,
	ARG_HW,
};

// Which prefixes a keyword accepts and what each does to the flags.
enum : unsigned char {
	PLAIN_ARG = 0x01,     // plain: takes the argument
	PLAIN_SET = 0x02,     // plain: sets the flag bits (after the argument, if any)
	PLAIN_CLEAR = 0x04,   // plain: clears the flag bits
	MINUS_SET = 0x10,     // with '-': sets the flag bits
	MINUS_CLEAR = 0x20,   // with '-': clears the flag bits
	MINUS_ADDRESS = 0x40, // with '-': the same as plain
};

struct ifconfig_keyword {
	const char *name; // null: the interface address
	unsigned char prefixes;
	argument_kind kind;
	unsigned short flags;
	unsigned long request;
	const char *request_name;
};

const ifconfig_keyword keywords[] = {
	{"metric", PLAIN_ARG, ARG_INT, 0, SIOCSIFMETRIC, "SIOCSIFMETRIC"},
	{"mtu", PLAIN_ARG, ARG_INT, 0, SIOCSIFMTU, "SIOCSIFMTU"},
	{"txqueuelen", PLAIN_ARG, ARG_INT, 0, SIOCSIFTXQLEN, "SIOCSIFTXQLEN"},
	{"dstaddr", PLAIN_ARG, ARG_INET, 0, SIOCSIFDSTADDR, "SIOCSIFDSTADDR"},
	{"netmask", PLAIN_ARG, ARG_INET, 0, SIOCSIFNETMASK, "SIOCSIFNETMASK"},
	{"broadcast", PLAIN_ARG | PLAIN_SET | MINUS_CLEAR, ARG_INET, IFF_BROADCAST, SIOCSIFBRDADDR,
	 "SIOCSIFBRDADDR"},
	{"hw", PLAIN_ARG, ARG_HW, 0, SIOCSIFHWADDR, "SIOCSIFHWADDR"},
	{"pointopoint", PLAIN_ARG | PLAIN_SET | MINUS_CLEAR, ARG_INET, IFF_POINTOPOINT, SIOCSIFDSTADDR,
	 "SIOCSIFDSTADDR"},
	{"arp", PLAIN_CLEAR | MINUS_SET, ARG_NONE, IFF_NOARP, 0, nullptr},
	{"trailers", PLAIN_CLEAR | MINUS_SET, ARG_NONE, IFF_NOTRAILERS, 0, nullptr},
	{"promisc", PLAIN_SET | MINUS_CLEAR, ARG_NONE, IFF_PROMISC, 0, nullptr},
	{"multicast", PLAIN_SET | MINUS_CLEAR, ARG_NONE, IFF_MULTICAST, 0, nullptr},
	{"allmulti", PLAIN_SET | MINUS_CLEAR, ARG_NONE, IFF_ALLMULTI, 0, nullptr},
	{"dynamic", PLAIN_SET | MINUS_CLEAR, ARG_NONE, IFF_DYNAMIC, 0, nullptr},
	{"up", PLAIN_SET, ARG_NONE, IFF_UP | IFF_RUNNING, 0, nullptr},
	{"down", PLAIN_CLEAR, ARG_NONE, IFF_UP, 0, nullptr},
	{nullptr, PLAIN_ARG | PLAIN_SET | MINUS_ADDRESS, ARG_INET, IFF_UP | IFF_RUNNING, SIOCSIFADDR,
	 "SIOCSIFADDR"},
};

const ifconfig_keyword *keyword_for(const char *word)
{
	const ifconfig_keyword *k = keywords;
	while (k->name && strcmp(k->name, word) != 0)
		++k;
	return k;
}

// Sets and clears interface flag bits; false after the message.
bool change_flags(int fd, ifreq *ifr, unsigned short set, unsigned short clear)
{
	if (ioctl(fd, SIOCGIFFLAGS, ifr) < 0) {
		perror("SIOCGIFFLAGS");
		return false;
	}
	ifr->ifr_flags = (short)((ifr->ifr_flags & ~clear) | set);
	if (ioctl(fd, SIOCSIFFLAGS, ifr) < 0) {
		perror("SIOCSIFFLAGS");
		return false;
	}
	return true;
}

// The integer argument of mtu, metric and txqueuelen: a whole number
// (C notation) that fits an int.
bool int_argument(const char *text, int *value)
{
	unsigned long v;
	if (*text == '-' || safe_strtoul(text, &v) || v > 0x7fffffffUL)
		return false;
	*value = (int)v;
	return true;
}

struct inet_memory {
	bool netmask_word; // "netmask" may be given once
	bool have_address, have_netmask;
	in_addr address, netmask;
};

// The IPv4 argument; false when the name does not resolve.
bool inet_argument(const char *text, const ifconfig_keyword *k, const inet_memory *mem, in_addr *out)
{
	if (strcmp(text, "default") == 0) {
		out->s_addr = INADDR_ANY;
		return true;
	}
	if (k->request == SIOCSIFBRDADDR && strcmp(text, "+") == 0 && mem->have_address && mem->have_netmask) {
		out->s_addr = (mem->address.s_addr & mem->netmask.s_addr) | ~mem->netmask.s_addr;
		return true;
	}
	if (inet_aton(text, out))
		return true;
	hostent *h = gethostbyname(text);
	if (!h || h->h_addrtype != AF_INET)
		return false;
	memcpy(out, h->h_addr_list[0], sizeof(*out));
	return true;
}

int configure(char **argv)
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	if (fd < 0)
		zl_perror_msg_and_die("socket");
	ifreq ifr;
	const char *ifname = *argv;
	inet_memory mem = {};
	int failures = 0;

	while (*++argv) {
		memset(&ifr, 0, sizeof(ifr));
		safe_strncpy(ifr.ifr_name, ifname, sizeof(ifr.ifr_name));
		char *word = *argv;
		bool minus = *word == '-';
		if (minus)
			++word;
		const ifconfig_keyword *k = keyword_for(word);
		unsigned char p = k->prefixes;
		if (minus && (p & MINUS_ADDRESS))
			minus = false;
		if (minus ? !(p & (MINUS_SET | MINUS_CLEAR)) : !(p & (PLAIN_ARG | PLAIN_SET | PLAIN_CLEAR))) {
			++failures;
			continue;
		}
		if (minus || !(p & PLAIN_ARG)) {
			bool set = minus ? (p & MINUS_SET) : (p & PLAIN_SET);
			if (!change_flags(fd, &ifr, set ? k->flags : 0, set ? 0 : k->flags))
				++failures;
			continue;
		}

		// The interface address is the word itself; keywords take the next one.
		const char *arg = word;
		if (k->name) {
			if (k->request == SIOCSIFNETMASK) {
				if (mem.netmask_word)
					zl_show_usage();
				mem.netmask_word = true;
			}
			if (!(arg = *++argv))
				zl_show_usage();
		}
		switch (k->kind) {
		case ARG_INT:
			if (!int_argument(arg, &ifr.ifr_ifru.ifru_ivalue)) {
				zl_error_msg("invalid %s %s", k->name, arg);
				++failures;
				continue;
			}
			break;
		case ARG_INET: {
			sockaddr_in sin = {};
			sin.sin_family = AF_INET;
			if (!inet_argument(arg, k, &mem, &sin.sin_addr)) {
				++failures;
				continue;
			}
			if (k->request == SIOCSIFADDR) {
				mem.have_address = true;
				mem.address = sin.sin_addr;
			} else if (k->request == SIOCSIFNETMASK) {
				mem.have_netmask = true;
				mem.netmask = sin.sin_addr;
			}
			memcpy(&ifr.ifr_addr, &sin, sizeof(sin));
			break;
		}
		case ARG_HW:
			if (strcmp(arg, "ether") != 0 || !(arg = *++argv))
				zl_show_usage();
			if (ifconfig_hw_ether((unsigned char *)ifr.ifr_hwaddr.sa_data, arg) < 0) {
				zl_error_msg("invalid hw-addr %s", arg);
				++failures;
				continue;
			}
			ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
			break;
		case ARG_NONE:
			break;
		}
		if (ioctl(fd, k->request, &ifr) < 0) {
			perror(k->request_name);
			++failures;
			continue;
		}
		// An alias name ending in '-' was deleted by setting its address.
		if (k->request == SIOCSIFADDR && strchr(ifname, ':') && last_char_is(ifname, '-'))
			continue;
		if (p & PLAIN_SET) {
			memset(&ifr.ifr_ifru, 0, sizeof(ifr.ifr_ifru));
			if (!change_flags(fd, &ifr, k->flags, 0))
				++failures;
		}
	}
	// A count of 256 must not read as success.
	return failures > 255 ? 255 : failures;
}

} // namespace

int ifconfig_hw_ether(unsigned char out[6], const char *text)
{
	const char *p = text;
	for (int i = 0; i < 6; ++i) {
		if (i && *p == ':')
			++p;
		unsigned value = 0;
		int digits = 0;
		for (; digits < 2 && isxdigit((unsigned char)*p); ++digits, ++p)
			value = value * 16 + (isdigit((unsigned char)*p) ? *p - '0' : (*p | 0x20) - 'a' + 10);
		if (!digits)
			return -1;
		out[i] = (unsigned char)value;
	}
	return *p ? -1 : 0;
}

int ifconfig_main(int argc, char **argv)
{
	++argv;
	--argc;
	if (argc > 0 && strcmp(argv[0], "-a") == 0) {
		interface_opt_a = 1;
		++argv;
		--argc;
	}
	if (argc <= 1)
		display_interfaces(argc ? argv[0] : nullptr);
	return configure(argv);
}
