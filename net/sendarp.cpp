// sendarp: one gratuitous ARP request announcing the IPv4 and hardware
// addresses of one device, sent out of another over a packet socket.
#include "zl.h"
#include "byte_order.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

constexpr int MAC_LEN = 6;
constexpr int ARP_FRAME_LEN = 60; // the shortest Ethernet frame, padded with zero
constexpr uint16_t ETHERTYPE_ALL = 0x0003;
constexpr uint16_t ETHERTYPE_ARP = 0x0806;
constexpr uint16_t ETHERTYPE_IPV4 = 0x0800;

// The perror prefixes here ("cannot open socket ", "SIOCGIFINDEX(): ",
// "bind(): ") keep their odd blanks and brackets: scripts on the device
// match the lines as they have always been.
int open_packet_socket(void)
{
	int fd = socket(AF_PACKET, SOCK_RAW, htons(ETHERTYPE_ALL));
	if (fd < 0)
		perror("cannot open socket ");
	return fd;
}

// One interface ioctl through a packet socket of its own; false after a
// message when it fails. A name too long for the request would name
// another device, so it is no device at all.
bool query_interface(const char *name, unsigned long request, ifreq *ifr)
{
	if (strlen(name) >= IFNAMSIZ) {
		errno = ENODEV;
		zl_perror_msg("%s", name);
		return false;
	}
	int fd = open_packet_socket();
	if (fd < 0)
		return false;
	memset(ifr, 0, sizeof(*ifr));
	strcpy(ifr->ifr_name, name);
	int result = ioctl(fd, request, ifr);
	if (result < 0)
		zl_perror_msg("%s", name);
	close(fd);
	return result == 0;
}

unsigned char *put_bytes(unsigned char *p, const void *bytes, size_t n)
{
	memcpy(p, bytes, n);
	return p + n;
}

// The broadcast request "who has IP? tell IP" from mac, whose sender and
// target addresses are both ip (in network byte order).
void build_gratuitous_arp(unsigned char frame[ARP_FRAME_LEN], const unsigned char mac[MAC_LEN], const in_addr &ip)
{
	static const unsigned char broadcast[MAC_LEN] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
	memset(frame, 0, ARP_FRAME_LEN);
	unsigned char *p = put_bytes(frame, broadcast, MAC_LEN);
	p = put_bytes(p, mac, MAC_LEN);
	p = zl_put_be16(p, ETHERTYPE_ARP);
	p = zl_put_be16(p, 1); // hardware type: Ethernet
	p = zl_put_be16(p, ETHERTYPE_IPV4);
	*p++ = MAC_LEN;
	*p++ = sizeof(ip);
	p = zl_put_be16(p, 1); // operation: request
	p = put_bytes(p, mac, MAC_LEN);
	p = put_bytes(p, &ip, sizeof(ip));
	p += MAC_LEN; // target hardware address: unknown, zero
	put_bytes(p, &ip, sizeof(ip));
}

} // namespace

int sendarp_main(int argc, char **argv)
{
	const char *source = nullptr, *device = nullptr;
	int c;
	while ((c = getopt(argc, argv, "s:d:")) > 0) {
		if (c == 's')
			source = optarg;
		else if (c == 'd')
			device = optarg;
	}
	if (!source || !device)
		zl_show_usage();

	ifreq ifr;
	if (!query_interface(source, SIOCGIFADDR, &ifr))
		return 1;
	in_addr ip = ((sockaddr_in *)&ifr.ifr_addr)->sin_addr;
	if (!query_interface(source, SIOCGIFHWADDR, &ifr))
		return 1;
	unsigned char mac[MAC_LEN];
	memcpy(mac, ifr.ifr_hwaddr.sa_data, MAC_LEN);
	if (!query_interface(device, SIOCGIFHWADDR, &ifr))
		return 1;

	int fd = open_packet_socket();
	if (fd < 0)
		return 1;
	if (ioctl(fd, SIOCGIFINDEX, &ifr) < 0) {
		perror("SIOCGIFINDEX(): ");
		return 1;
	}
	sockaddr_ll link = {};
	link.sll_family = AF_PACKET;
	link.sll_protocol = htons(ETHERTYPE_ALL);
	link.sll_ifindex = ifr.ifr_ifindex;
	if (bind(fd, (sockaddr *)&link, sizeof(link)) < 0) {
		perror("bind(): ");
		return 1;
	}
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

	unsigned char frame[ARP_FRAME_LEN];
	build_gratuitous_arp(frame, mac, ip);
	ssize_t sent = sendto(fd, frame, sizeof(frame), 0, (sockaddr *)&link, sizeof(link));
	if (sent != (ssize_t)sizeof(frame)) {
		if (sent < 0)
			zl_perror_msg("sendto");
		else
			zl_error_msg("sent %d of %d bytes", (int)sent, ARP_FRAME_LEN);
		return 1;
	}
	close(fd);
	return 0;
}
