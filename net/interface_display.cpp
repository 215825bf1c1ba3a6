// The classic multi-line display of network interfaces.
#include "zl.h"
#include "net/inet_addr.h"
#include "net/interface.h"

#include <net/if_arp.h>

// One named interface, or the whole list in order, is fetched record by record and printed as a
// block of indented lines, after which the process exits with the status. A record must be fetched
// before it is printed, because flags, addresses and counters are read straight from it. The
// helpers turn hardware types, addresses and byte counts into text; two of them return static
// buffers that their next call overwrites.
int interface_opt_a;

namespace {

struct hardware_type {
	const char *title;
	unsigned short type;
	unsigned char address_bytes; // 6: Ethernet form, 16: the "unspec" form, 0: none shown
};

// Searched in order; the last one is the fall-back.
const hardware_type hardware_types[] = {
	{"Local Loopback", ARPHRD_LOOPBACK, 0},
	{"Ethernet", ARPHRD_ETHER, 6},
	{"Point-Point Protocol", ARPHRD_PPP, 0},
	{"UNSPEC", 0xffff, 16},
};

// The loop stops at the last entry without comparing it, so an unlisted type gets "UNSPEC" and the
// result is not null.
const hardware_type *hardware_type_of(unsigned short type)
{
	const hardware_type *t = hardware_types;
	while (t < hardware_types + sizeof(hardware_types) / sizeof(hardware_types[0]) - 1 && t->type != type)
		++t;
	return t;
}

const char *hardware_address_text(const hardware_type *t, const unsigned char *hw)
{
	// Sixteen bytes at three characters each, plus the NUL: 49.
	static char text[16 * 3 + 1];
	if (t->address_bytes == 6) {
		snprintf(text, sizeof(text), "%02X:%02X:%02X:%02X:%02X:%02X", hw[0], hw[1], hw[2], hw[3], hw[4],
			 hw[5]);
	} else {
		char *p = text;
		for (int i = 0; i < 16; ++i)
			p += sprintf(p, "%02X-", hw[i]);
		// Replaces the '-' after the last byte.
		p[-1] = '\0';
	}
	return text;
}

// The numeric mode keeps the resolver out and shows address 0 in dotted form. Since the buffer is
// static, two results cannot go into one printf; interface_print uses one call per address.
const char *inet_address_text(const sockaddr *sa)
{
	static char text[128];
	if (sa->sa_family == 0 || sa->sa_family == 0xffff)
		return "[NONE SET]";
	if (INET_rresolve(text, sizeof(text), (const sockaddr_in *)sa, INET_NUMERIC, 0xffffffff) < 0)
		return "[UNKNOWN]";
	return text;
}

// Table order is print order, and each name brings its own trailing blank.
const struct {
	unsigned short flag;
	const char *name;
} flag_names[] = {
	{IFF_UP, "UP "},
	{IFF_BROADCAST, "BROADCAST "},
	{IFF_DEBUG, "DEBUG "},
	{IFF_LOOPBACK, "LOOPBACK "},
	{IFF_POINTOPOINT, "POINTOPOINT "},
	{IFF_NOTRAILERS, "NOTRAILERS "},
	{IFF_RUNNING, "RUNNING "},
	{IFF_NOARP, "NOARP "},
	{IFF_PROMISC, "PROMISC "},
	{IFF_ALLMULTI, "ALLMULTI "},
	{IFF_SLAVE, "SLAVE "},
	{IFF_MASTER, "MASTER "},
	{IFF_MULTICAST, "MULTICAST "},
};

const char *const media_names[] = {
	"unknown", "10base2", "10baseT", "AUI", "100baseT", "100baseTX", "100baseFX",
};

const char byte_units[][3] = {"", "Ki", "Mi", "Gi", "Ti"};

const char indent[] = "                ";

} // namespace

// Prints from the "X" on; the R or T before it comes from the caller. Tenths are cut, not rounded,
// and only the last division's count: 2500000 becomes 2441, then 2 with remainder 393, and 3930 /
// 1024 gives 3, so "2.3 MiB". Division stops at Ti, however large the number.
void interface_print_bytes(unsigned long long bytes, const char *end)
{
	unsigned long long whole = bytes;
	unsigned tenths = 0;
	int unit = 0;
	while (unit < 4 && whole >= 1024) {
		tenths = (unsigned)(whole % 1024) * 10 / 1024;
		whole /= 1024;
		++unit;
	}
	printf("X bytes:%llu (%llu.%u %sB)%s", bytes, whole, tenths, byte_units[unit], end);
}

void interface_print(const interface_record *ife)
{
	const hardware_type *hw = hardware_type_of(ife->type);
	printf("%-15.15s Link encap:%s  ", ife->name, hw->title);
	if (hw->address_bytes)
		printf("HWaddr %s  ", hardware_address_text(hw, ife->hwaddr));
	if (ife->flags & IFF_PORTSEL) {
		unsigned port = ife->map.port;
		// A port number beyond the table is shown as "unknown" instead of indexing past its end.
		printf("Media:%s", media_names[port < sizeof(media_names) / sizeof(media_names[0]) ? port : 0]);
		if (ife->flags & IFF_AUTOMEDIA)
			printf("(auto)");
	}
	putchar('\n');

	if (ife->ipv4_known) {
		printf("%sinet addr:%s ", indent, inet_address_text(&ife->addr));
		if (ife->flags & IFF_POINTOPOINT)
			printf(" P-t-P:%s ", inet_address_text(&ife->dstaddr));
		if (ife->flags & IFF_BROADCAST)
			printf(" Bcast:%s ", inet_address_text(&ife->broadaddr));
		printf(" Mask:%s\n", inet_address_text(&ife->netmask));
	}

	fputs(indent, stdout);
	bool named = false;
	for (const auto &f : flag_names) {
		if (ife->flags & f.flag) {
			fputs(f.name, stdout);
			named = true;
		}
	}
	if (!named)
		fputs("[NO FLAGS] ", stdout);
	// A metric of 0 is displayed as 1.
	printf(" MTU:%d  Metric:%d\n", ife->mtu, ife->metric ? ife->metric : 1);

	if (ife->stats_valid) {
		const interface_stats *s = &ife->stats;
		// The compressed counters are shown only for the two compressed serial line types.
		bool compressed = ife->type == ARPHRD_CSLIP || ife->type == ARPHRD_CSLIP6;
		printf("%sRX packets:%llu errors:%llu dropped:%llu overruns:%llu frame:%llu\n", indent,
		       s->rx_packets, s->rx_errors, s->rx_dropped, s->rx_fifo_errors, s->rx_frame_errors);
		if (compressed)
			printf("             compressed:%llu\n", s->rx_compressed);
		printf("%sTX packets:%llu errors:%llu dropped:%llu overruns:%llu carrier:%llu\n", indent,
		       s->tx_packets, s->tx_errors, s->tx_dropped, s->tx_fifo_errors, s->tx_carrier_errors);
		printf("%scollisions:%llu ", indent, s->collisions);
		if (compressed)
			printf("compressed:%llu ", s->tx_compressed);
		if (ife->tx_queue_len != -1)
			printf("txqueuelen:%d ", ife->tx_queue_len);
		// This "R" begins "RX bytes", and the end string of the next call supplies the "T" of "TX
		// bytes".
		printf("\n%sR", indent);
		interface_print_bytes(s->rx_bytes, "  T");
		interface_print_bytes(s->tx_bytes, "\n");
	}

	const ifmap *map = &ife->map;
	// The whole line is left out when none of these resources is set.
	if (map->irq || map->mem_start || map->dma || map->base_addr) {
		fputs(indent, stdout);
		if (map->irq)
			printf("Interrupt:%d ", map->irq);
		// Lower base addresses are not I/O ports.
		if (map->base_addr >= 0x100)
			printf("Base address:0x%lx ", (unsigned long)map->base_addr);
		if (map->mem_start)
			printf("Memory:%lx-%lx ", (unsigned long)map->mem_start, (unsigned long)map->mem_end);
		if (map->dma)
			printf("DMA chan:%x ", map->dma);
		putchar('\n');
	}
	putchar('\n');
}

// Does not return: ifconfig_main relies on that, as its next statement would start configuring.
void display_interfaces(const char *ifname)
{
	int status = 0;
	if (ifname) {
		interface_record *ife = interface_lookup(ifname);
		if (interface_fetch(ife) < 0)
			status = 1;
		else
			interface_print(ife);
	} else if (interface_read_all() < 0) {
		status = 1;
	} else {
		for (interface_record *ife = interface_list(); ife; ife = ife->next) {
			// The first failed fetch ends the listing with status 1; interfaces already printed
			// stay on the output.
			if (interface_fetch(ife) < 0) {
				status = 1;
				break;
			}
			// The flags are tested after the fetch, which fills them in; interfaces that are down
			// are skipped unless -a was given.
			if ((ife->flags & IFF_UP) || interface_opt_a)
				interface_print(ife);
		}
	}
	zl_fflush_stdout_and_exit(status);
}
