/*
 * Exercises the code behind an interface listing: ordering names in a sorted record list, reading
 * the header and lines of /proc/net/dev, scaling byte counts, parsing hardware addresses and
 * printing whole records. The header's version number decides how the counters of a line are
 * assigned. Display tests fill records by hand, so they need no network device, and compare the
 * captured output character by character.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if_arp.h>

#include <string>

#include "zl.h"
#include "net/interface.h"

namespace {
// Returns the text interface_print writes for a record. The capture sits below stdio, so buffered
// text is flushed before it is collected.
std::string printed(const interface_record &ife)
{
	testing::internal::CaptureStdout();
	interface_print(&ife);
	fflush(stdout);
	return testing::internal::GetCapturedStdout();
}

void set_inet(sockaddr *sa, const char *dotted)
{
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	inet_aton(dotted, &sin.sin_addr);
	memcpy(sa, &sin, sizeof(sin));
}
} // namespace

TEST(Interfaces, NameOrder)
{
	// Runs of digits count as numbers, so eth2 comes before eth10. A name that is the start of
	// another comes first, as eth0 before eth0:1.
	struct Case {
		const char *a, *b;
		int sign;
	} cases[] = {
		{"eth2", "eth10", -1}, {"eth10", "eth2", 1}, {"eth0", "eth1", -1}, {"eth1", "eth1", 0},
		{"eth12", "eth13", -1}, {"eth1a", "eth1b", -1}, {"eth0", "eth0:1", -1}, {"eth0:2", "eth0:10", -1},
		{"eth10", "lo", -1}, {"br0.5", "br0.10", -1}, {"eth", "eth0", -1},
	};
	for (const auto &c : cases) {
		int r = interface_name_compare(c.a, c.b);
		EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " " << c.b;
	}
}

TEST(Interfaces, SortedList)
{
	// eth2 is added twice but may appear only once, so seven calls leave six records.
	const char *names[] = {"eth10", "lo", "eth2", "eth0", "eth1", "eth2", "eth10:1"};
	for (const char *n : names)
		interface_add(n);
	std::string order;
	for (interface_record *ife = interface_list(); ife; ife = ife->next) {
		order += ife->name;
		order += ife->next ? " " : "";
		if (ife->next) {
			EXPECT_EQ(ife->next->prev, ife);
		}
	}
	EXPECT_EQ(order, "eth0 eth1 eth2 eth10 eth10:1 lo");
}

TEST(Interfaces, ProcNetDevHeader)
{
	// The columns of the header give the version: 2 with compressed, 1 with bytes alone, 0 with
	// neither.
	EXPECT_EQ(proc_net_dev_version(" face |bytes    packets errs drop fifo frame compressed multicast|bytes"), 2);
	EXPECT_EQ(proc_net_dev_version(" face |bytes    packets errs drop fifo frame|bytes    packets"), 1);
	EXPECT_EQ(proc_net_dev_version(" face |packets errs drop fifo frame|packets errs drop fifo colls carrier"), 0);
}

TEST(Interfaces, ProcNetDevLines)
{
	// Which number goes where depends on the version. The ppp0 row of version 1 has six receive
	// counters, so its seventh number, 30, is tx_bytes. The sl0 row of version 0 has no byte
	// counts, so its first number is rx_packets and both byte fields are zero.
	struct Case {
		const char *line;
		int version;
		const char *name;
		unsigned long long rx_bytes, rx_packets, rx_fifo, rx_multicast, tx_bytes, tx_packets, collisions,
			tx_carrier, tx_compressed;
	} cases[] = {
		{"  eth0: 1536 2 3 4 5 6 7 8 9000 10 11 12 13 14 15 16", 2, "eth0", 1536, 2, 5, 8, 9000, 10, 14, 15, 16},
		// counters right after the ':' and past 32 bits
		{"eth1:8589934592 1 0 0 0 0 0 0 2 3 0 0 0 0 0 0", 2, "eth1", 8589934592ULL, 1, 0, 0, 2, 3, 0, 0, 0},
		// columns a newer kernel might add are ignored
		{"  lo: 1 2 0 0 0 0 0 0 3 4 0 0 0 0 0 0 77 88", 2, "lo", 1, 2, 0, 0, 3, 4, 0, 0, 0},
		{" ppp0: 10 20 0 0 5 0 30 40 0 0 0 6 7", 1, "ppp0", 10, 20, 5, 0, 30, 40, 6, 7, 0},
		{" sl0: 20 0 0 5 0 40 0 0 0 6 7", 0, "sl0", 0, 20, 5, 0, 0, 40, 6, 7, 0},
		{" eth0:1: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", 2, "eth0:1", 1, 2, 5, 8, 9, 10, 14, 15, 16},
		{"a-very-long-interface-name: 1 2", 2, "a-very-long-int", 1, 2, 0, 0, 0, 0, 0, 0, 0},
		{"eth9: 5 6 7", 2, "eth9", 5, 6, 0, 0, 0, 0, 0, 0, 0},
	};
	for (const auto &c : cases) {
		char name[IFNAMSIZ];
		// A first colon can belong to the name: "eth0:1:" gives eth0:1, while in "eth1:8589934592"
		// the name ends there. Names are cut to IFNAMSIZ - 1 characters, here 15.
		const char *rest = proc_net_dev_name(name, c.line);
		ASSERT_NE(rest, nullptr) << c.line;
		EXPECT_STREQ(name, c.name);
		interface_stats s;
		// Filled with ones so that counters the line lacks must be set to zero, as the tx fields
		// of eth9 are.
		memset(&s, 0xff, sizeof(s));
		proc_net_dev_counters(&s, rest, c.version);
		EXPECT_EQ(s.rx_bytes, c.rx_bytes) << c.line;
		EXPECT_EQ(s.rx_packets, c.rx_packets) << c.line;
		EXPECT_EQ(s.rx_fifo_errors, c.rx_fifo) << c.line;
		EXPECT_EQ(s.rx_multicast, c.rx_multicast) << c.line;
		EXPECT_EQ(s.tx_bytes, c.tx_bytes) << c.line;
		EXPECT_EQ(s.tx_packets, c.tx_packets) << c.line;
		EXPECT_EQ(s.collisions, c.collisions) << c.line;
		EXPECT_EQ(s.tx_carrier_errors, c.tx_carrier) << c.line;
		EXPECT_EQ(s.tx_compressed, c.tx_compressed) << c.line;
	}
	char name[IFNAMSIZ];
	EXPECT_EQ(proc_net_dev_name(name, " no colon here"), nullptr);
}

TEST(Interfaces, ScaledBytes)
{
	// The fraction is cut, not rounded: 1048575 / 1024 is 1023.999 and prints as 1023.9. TiB is
	// the largest unit, so 5000 TiB stays as it is. The text starts at the X, leaving the R or T
	// to the caller.
	struct Case {
		unsigned long long bytes;
		const char *text;
	} cases[] = {
		{0, "X bytes:0 (0.0 B)."},
		{1023, "X bytes:1023 (1023.0 B)."},
		{1024, "X bytes:1024 (1.0 KiB)."},
		{1536, "X bytes:1536 (1.5 KiB)."},
		{1048575, "X bytes:1048575 (1023.9 KiB)."},
		{125657506, "X bytes:125657506 (119.8 MiB)."},
		{8050318637ULL, "X bytes:8050318637 (7.4 GiB)."},
		{3ULL << 40, "X bytes:3298534883328 (3.0 TiB)."},
		{5000ULL << 40, "X bytes:5497558138880000 (5000.0 TiB)."},
	};
	for (const auto &c : cases) {
		testing::internal::CaptureStdout();
		interface_print_bytes(c.bytes, ".");
		fflush(stdout);
		EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text);
	}
}

TEST(Interfaces, HardwareAddressWords)
{
	// Groups of one or two digits need colons between them; without colons, two digits make each
	// byte. An empty group, a trailing colon and a seventh group fail.
	struct Case {
		const char *text;
		int result;
		unsigned char bytes[6];
	} cases[] = {
		{"0:1:2:a:b:c", 0, {0, 1, 2, 0xa, 0xb, 0xc}},
		{"00:11:22:33:44:55", 0, {0, 0x11, 0x22, 0x33, 0x44, 0x55}},
		{"AABBCCDDEEFF", 0, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
		{"a:bc:d:ef:1:23", 0, {0xa, 0xbc, 0xd, 0xef, 1, 0x23}},
		{"00:11:22:33:44", -1, {}},
		{"0:1:2:3:4:5:", -1, {}},
		{"0:1:2:3:4:5:6", -1, {}},
		{":0:1:2:3:4:5", -1, {}},
		{"0::1:2:3:4", -1, {}},
		{"g0:1:2:3:4:5", -1, {}},
		{"", -1, {}},
	};
	for (const auto &c : cases) {
		unsigned char out[6] = {};
		EXPECT_EQ(ifconfig_hw_ether(out, c.text), c.result) << c.text;
		if (c.result == 0) {
			EXPECT_EQ(memcmp(out, c.bytes, 6), 0) << c.text;
		}
	}
}

TEST(Interfaces, DisplayOfRecords)
{
	interface_record eth = {};
	strcpy(eth.name, "eth0");
	eth.type = ARPHRD_ETHER;
	// The last two flags are not printed by name: IFF_PORTSEL brings out the media name and
	// IFF_AUTOMEDIA the (auto) after it.
	eth.flags = IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST | IFF_PORTSEL | IFF_AUTOMEDIA;
	memcpy(eth.hwaddr, "\x00\x1a\x2b\x3c\x4d\x5e", 6);
	eth.mtu = 1500;
	eth.metric = 3;
	eth.tx_queue_len = 100;
	eth.map.port = 4;
	eth.map.irq = 9;
	eth.map.base_addr = 0x300;
	eth.map.mem_start = 0xd0000;
	eth.map.mem_end = 0xd4000;
	eth.map.dma = 5;
	eth.ipv4_known = 1;
	set_inet(&eth.addr, "192.168.1.1");
	set_inet(&eth.broadaddr, "192.168.1.255");
	set_inet(&eth.netmask, "255.255.255.0");
	eth.stats_valid = 1;
	eth.stats.rx_packets = 10;
	eth.stats.rx_errors = 1;
	eth.stats.rx_dropped = 2;
	eth.stats.rx_fifo_errors = 3;
	eth.stats.rx_frame_errors = 4;
	eth.stats.tx_packets = 20;
	eth.stats.tx_fifo_errors = 5;
	eth.stats.tx_carrier_errors = 6;
	eth.stats.collisions = 7;
	eth.stats.rx_bytes = 1536;
	eth.stats.tx_bytes = 3 << 20;
	EXPECT_EQ(printed(eth),
		  "eth0            Link encap:Ethernet  HWaddr 00:1A:2B:3C:4D:5E  Media:100baseT(auto)\n"
		  "                inet addr:192.168.1.1  Bcast:192.168.1.255  Mask:255.255.255.0\n"
		  "                UP BROADCAST RUNNING MULTICAST  MTU:1500  Metric:3\n"
		  "                RX packets:10 errors:1 dropped:2 overruns:3 frame:4\n"
		  "                TX packets:20 errors:0 dropped:0 overruns:5 carrier:6\n"
		  "                collisions:7 txqueuelen:100 \n"
		  "                RX bytes:1536 (1.5 KiB)  TX bytes:3145728 (3.0 MiB)\n"
		  "                Interrupt:9 Base address:0x300 Memory:d0000-d4000 DMA chan:5 \n"
		  "\n");

	// A compressed serial line, no queue length, a port past the media
	// names, a low base address, no flags of the list.
	interface_record sl = {};
	strcpy(sl.name, "sl0-fifteen-chr");
	sl.type = ARPHRD_CSLIP;
	sl.flags = IFF_PORTSEL;
	sl.map.port = 200;
	// The map is not empty, so its line is printed, but 0xff is too low to be shown as a base
	// address and only the indent is left.
	sl.map.base_addr = 0xff;
	sl.tx_queue_len = -1;
	sl.stats_valid = 1;
	sl.stats.rx_compressed = 11;
	sl.stats.tx_compressed = 12;
	// The metric was left at 0 and prints as 1.
	EXPECT_EQ(printed(sl), "sl0-fifteen-chr Link encap:UNSPEC  HWaddr "
			       "00-00-00-00-00-00-00-00-00-00-00-00-00-00-00-00  Media:unknown\n"
			       "                [NO FLAGS]  MTU:0  Metric:1\n"
			       "                RX packets:0 errors:0 dropped:0 overruns:0 frame:0\n"
			       "             compressed:11\n"
			       "                TX packets:0 errors:0 dropped:0 overruns:0 carrier:0\n"
			       "                collisions:0 compressed:12 \n"
			       "                RX bytes:0 (0.0 B)  TX bytes:0 (0.0 B)\n"
			       "                \n"
			       "\n");

	// Point-to-point with a peer, addresses the kernel did not give.
	interface_record ppp = {};
	strcpy(ppp.name, "ppp0");
	ppp.type = ARPHRD_PPP;
	ppp.flags = IFF_UP | IFF_POINTOPOINT | IFF_BROADCAST | IFF_NOARP | IFF_SLAVE | IFF_MASTER;
	ppp.mtu = 1492;
	// stats_valid and the map stay zero, so the counter lines and the hardware line are missing
	// from the text.
	ppp.ipv4_known = 1;
	set_inet(&ppp.addr, "10.64.64.64");
	set_inet(&ppp.dstaddr, "10.112.112.112");
	// A family other than AF_INET prints as [NONE SET]. The broadcast address, still all zero,
	// gives the same.
	ppp.netmask.sa_family = 0xffff;
	EXPECT_EQ(printed(ppp), "ppp0            Link encap:Point-Point Protocol  \n"
				"                inet addr:10.64.64.64  P-t-P:10.112.112.112  Bcast:[NONE SET]  "
				"Mask:[NONE SET]\n"
				"                UP BROADCAST POINTOPOINT NOARP SLAVE MASTER  MTU:1492  Metric:1\n"
				"\n");
}
