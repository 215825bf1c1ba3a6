// One interface's settings through the interface ioctls.
#include "zl.h"
#include "net/interface.h"

#include <sys/ioctl.h>

namespace {

// Fills an interface_record from the kernel, one ioctl per setting, over a single datagram socket
// that is opened on first use and kept in inet_socket for later calls. Only the flags request
// decides whether a fetch fails; when a later request fails, its own field gets a default instead.
// Each request starts from a freshly cleared ifreq, because the kernel's answer overwrites the
// union that the next request would reuse.
int inet_socket = -1;

// The request for the interface, its data area cleared.
ifreq *request_for(ifreq *ifr, const interface_record *ife)
{
	memset(ifr, 0, sizeof(*ifr));
	safe_strncpy(ifr->ifr_name, ife->name, sizeof(ifr->ifr_name));
	return ifr;
}

// An IPv4 address ioctl: the address, or zeroes when it fails. Every
// address of a request is the same member of its union.
void fetch_address(int fd, interface_record *ife, unsigned long request, sockaddr *out)
{
	ifreq ifr;
	if (ioctl(fd, request, request_for(&ifr, ife)) == 0)
		*out = ifr.ifr_addr;
	else
		memset(out, 0, sizeof(*out));
}

} // namespace

int interface_socket(void)
{
	if (inet_socket < 0) {
		inet_socket = socket(AF_INET, SOCK_DGRAM, 0);
		if (inet_socket < 0)
			zl_error_msg_and_die("No usable address families found.");
	}
	return inet_socket;
}

int interface_fetch(interface_record *ife)
{
	int fd = interface_socket();
	ifreq ifr;

	if (ioctl(fd, SIOCGIFFLAGS, request_for(&ifr, ife)) < 0) {
		fflush(stdout);
		fprintf(stderr, "%s: error fetching interface information: %s\n", ife->name,
			errno == ENODEV ? "Device not found" : strerror(errno));
		return -1;
	}
	// ifr_flags is a signed short: without the cast a set top bit would spread, and 0x8043 would
	// turn into 0xffff8043 in a wider field.
	ife->flags = (unsigned short)ifr.ifr_flags;

	memset(ife->hwaddr, 0, sizeof(ife->hwaddr));
	ife->type = 0;
	if (ioctl(fd, SIOCGIFHWADDR, request_for(&ifr, ife)) == 0) {
		memcpy(ife->hwaddr, ifr.ifr_hwaddr.sa_data, sizeof(ifr.ifr_hwaddr.sa_data));
		ife->type = ifr.ifr_hwaddr.sa_family;
	}
	ife->metric = ioctl(fd, SIOCGIFMETRIC, request_for(&ifr, ife)) == 0 ? ifr.ifr_metric : 0;
	ife->mtu = ioctl(fd, SIOCGIFMTU, request_for(&ifr, ife)) == 0 ? ifr.ifr_mtu : 0;
	if (ioctl(fd, SIOCGIFMAP, request_for(&ifr, ife)) == 0)
		ife->map = ifr.ifr_map;
	else
		memset(&ife->map, 0, sizeof(ife->map));
	// -1 marks an unknown length, since 0 is a queue length an interface can really have.
	ife->tx_queue_len = ioctl(fd, SIOCGIFTXQLEN, request_for(&ifr, ife)) == 0 ? ifr.ifr_qlen : -1;

	ife->ipv4_known = 0;
	// The peer, broadcast and netmask requests are made only once an address is found, so
	// ipv4_known tells whether they were fetched in this call.
	if (ioctl(fd, SIOCGIFADDR, request_for(&ifr, ife)) == 0) {
		ife->ipv4_known = 1;
		ife->addr = ifr.ifr_addr;
		fetch_address(fd, ife, SIOCGIFDSTADDR, &ife->dstaddr);
		fetch_address(fd, ife, SIOCGIFBRDADDR, &ife->broadaddr);
		fetch_address(fd, ife, SIOCGIFNETMASK, &ife->netmask);
	} else {
		memset(&ife->addr, 0, sizeof(ife->addr));
	}
	return 0;
}
