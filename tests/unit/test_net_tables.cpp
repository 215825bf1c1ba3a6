/*
 * Checks how socket addresses, routing table lines and /proc/net socket lines are turned into
 * values and printed text. Socket rows are written as patterns: kernel_line puts in the addresses
 * and socket types as this platform encodes them, capture runs the printer with both output
 * streams redirected, and the test compares the two texts. A row left out by the flags prints
 * nothing, and a malformed one gives only a warning on standard error.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/route.h>

#include <string>

#include "zl.h"
#include "net/inet_addr.h"
#include "net/netstat.h"
#include "net/route_table.h"

namespace {
sockaddr_in inet(const char *dotted)
{
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	inet_aton(dotted, &sin.sin_addr);
	return sin;
}

struct Printed {
	std::string out, err;
};

// A /proc/net line as this machine's kernel writes it: {A:dotted} is the
// address as the hexadecimal of its in-memory value, {T:NAME} a socket type
// number in the platform's constants.
std::string kernel_line(const char *pattern)
{
	std::string out;
	for (const char *p = pattern; *p;) {
		if (p[0] == '{' && (p[1] == 'A' || p[1] == 'T') && p[2] == ':') {
			// Every placeholder must be closed, because its word runs from the fourth character up
			// to the brace.
			const char *end = strchr(p, '}');
			std::string word(p + 3, end);
			char text[16];
			if (p[1] == 'A') {
				snprintf(text, sizeof(text), "%08X", (unsigned)inet_addr(word.c_str()));
			} else {
				// Some platforms number SOCK_STREAM and SOCK_DGRAM the other way round, so a fixed
				// number in the pattern would not do.
				int type = word == "STREAM" ? SOCK_STREAM : word == "DGRAM" ? SOCK_DGRAM
					 : word == "RAW"    ? SOCK_RAW
					 : word == "RDM"    ? SOCK_RDM
					 : word == "SEQPACKET" ? SOCK_SEQPACKET : 9;
				snprintf(text, sizeof(text), "%04X", (unsigned)type);
			}
			out += text;
			p = end + 1;
		} else {
			out += *p++;
		}
	}
	return out;
}

// Runs f with both streams redirected and returns what it wrote. f runs at once, so a lambda may
// refer to the caller's locals.
template <typename F> Printed capture(F f)
{
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	f();
	fflush(stdout);
	Printed p;
	p.out = testing::internal::GetCapturedStdout();
	p.err = testing::internal::GetCapturedStderr();
	return p;
}
} // namespace

TEST(InetAddr, NumericTexts)
{
	struct Case {
		const char *address;
		int numeric;
		size_t len;
		const char *text;
	} cases[] = {
		{"0.0.0.0", INET_DEFAULT, 16, "default"},
		{"0.0.0.0", INET_HOST, 16, "*"},
		{"0.0.0.0", 0, 16, "*"},
		{"0.0.0.0", INET_NUMERIC | INET_DEFAULT, 16, "0.0.0.0"},
		{"10.1.2.3", 1, 16, "10.1.2.3"},
		{"255.255.255.255", INET_NUMERIC, 16, "255.255.255.255"},
		{"192.168.100.200", INET_NUMERIC, 8, "192.168"},
	};
	for (const auto &c : cases) {
		sockaddr_in sin = inet(c.address);
		char text[32];
		// The x fill shows whether the text is terminated where it should be.
		memset(text, 'x', sizeof(text));
		EXPECT_EQ(INET_rresolve(text, c.len, &sin, c.numeric, 0xffffffff), 0);
		EXPECT_STREQ(text, c.text) << c.address;
	}
	sockaddr_in other = {};
	other.sin_family = AF_UNIX;
	char text[16];
	// Cleared first so that EAFNOSUPPORT can only come from this call.
	errno = 0;
	EXPECT_EQ(INET_rresolve(text, sizeof(text), &other, INET_NUMERIC, 0), -1);
	EXPECT_EQ(errno, EAFNOSUPPORT);
}

TEST(InetAddr, Resolve)
{
	sockaddr_in sin;
	// The result 1 tells the word default from a numeric address, which gives 0, though default
	// also fills in 0.0.0.0.
	EXPECT_EQ(INET_resolve("default", &sin, 0), 1);
	EXPECT_EQ(sin.sin_family, AF_INET);
	EXPECT_EQ(sin.sin_addr.s_addr, 0u);
	EXPECT_EQ(INET_resolve("10.1.2.3", &sin, 0), 0);
	EXPECT_EQ(sin.sin_addr.s_addr, htonl(0x0a010203));
	EXPECT_EQ(sin.sin_port, 0);
	EXPECT_EQ(INET_resolve("10.1.2.3", &sin, 1), 0);
}

TEST(RouteTable, Lines)
{
	route_line r;
	// A column a newer kernel might add at the end does not matter.
	ASSERT_TRUE(route_parse_line("eth0\t0000000A\t0100000A\t0003\t1\t2\t3\t00FFFFFF\t1500\t64\t7\t99", &r));
	EXPECT_STREQ(r.iface, "eth0");
	EXPECT_EQ(r.dst, 0x0000000au);
	EXPECT_EQ(r.gateway, 0x0100000au);
	EXPECT_EQ(r.flags, 3u);
	EXPECT_EQ(r.refcnt, 1);
	EXPECT_EQ(r.use, 2);
	EXPECT_EQ(r.metric, 3);
	EXPECT_EQ(r.mask, 0x00ffffffu);
	EXPECT_EQ(r.mss, 1500);
	EXPECT_EQ(r.window, 64);
	EXPECT_EQ(r.irtt, 7);
	// Ten columns are too few: the last one, irtt, is missing.
	EXPECT_FALSE(route_parse_line("eth0\t0000000A\t0100000A\t0003\t1\t2\t3\t00FFFFFF\t1500\t64", &r));
	EXPECT_FALSE(route_parse_line("eth0 zz", &r));

	// RTF_REJECT puts ! in the place of U, and the other letters follow in a fixed order.
	struct Case {
		unsigned flags;
		const char *letters;
	} cases[] = {
		{RTF_UP, "U"},
		{RTF_UP | RTF_GATEWAY, "UG"},
		{RTF_UP | RTF_HOST | RTF_REJECT, "!H"},
		{RTF_UP | RTF_GATEWAY | RTF_HOST | RTF_REINSTATE | RTF_DYNAMIC | RTF_MODIFIED, "UGHRDM"},
	};
	for (const auto &c : cases) {
		char text[8];
		route_flag_letters(text, c.flags);
		EXPECT_STREQ(text, c.letters);
	}
}

TEST(Netstat, InternetLines)
{
	zl_applet_name = "netstat";
	const int all = NETSTAT_CONNECTED | NETSTAT_LISTENING | NETSTAT_NUMERIC;
	// Ports and queues are hexadecimal: 0050 is 80 and C000 is 49152. The transmit queue comes
	// first in the line but second in the output, so 00000010:00000020 prints as 32 and then 16.
	// State 07 is blank for udp and a plain 7 for raw, and a zero remote port prints as *.
	struct Case {
		const char *line, *kind;
		// The same established row is tried twice: NETSTAT_LISTENING without NETSTAT_CONNECTED
		// drops it, the reverse prints it.
		int flags;
		const char *out, *err;
	} cases[] = {
		{"   0: {A:127.0.0.1}:0050 00000000:0000 0A 00000000:00000003 00:00000000 00000000     0        0 123 1 "
		 "0000000000000000 100 0 0 10 0",
		 "tcp", all,
		 "tcp        3      0 127.0.0.1:80            0.0.0.0:*               LISTEN      \n", ""},
		{"   1: {A:127.0.0.1}:0050 {A:127.0.0.2}:C000 01 00000010:00000020 00:00000000 00000000 0 0 124", "tcp",
		 NETSTAT_LISTENING | NETSTAT_NUMERIC, "", ""},
		{"   1: {A:127.0.0.1}:0050 {A:127.0.0.2}:C000 01 00000010:00000020 00:00000000 00000000 0 0 124", "tcp",
		 NETSTAT_CONNECTED | NETSTAT_NUMERIC,
		 "tcp       32     16 127.0.0.1:80            127.0.0.2:49152         ESTABLISHED \n", ""},
		// a state number past the known names
		{"   2: 00000000:0016 {A:1.0.0.0}:0001 0C 00000000:00000000 00:00000000 00000000 0 0 125", "tcp", all,
		 "tcp        0      0 0.0.0.0:22              1.0.0.0:1               UNKNOWN     \n", ""},
		{"   3: 00000000:0202 00000000:0000 07 00000000:00000000 00:00000000 00000000 0 0 126", "udp", all,
		 "udp        0      0 0.0.0.0:514             0.0.0.0:*                           \n", ""},
		{"   4: 00000000:0202 00000000:0000 09 00000000:00000000 00:00000000 00000000 0 0 126", "udp", all,
		 "udp        0      0 0.0.0.0:514             0.0.0.0:*               UNKNOWN     \n", ""},
		{"   5: 00000000:0001 00000000:0000 07 00000000:00000000 00:00000000 00000000 0 0 127", "raw", all,
		 "raw        0      0 0.0.0.0:1               0.0.0.0:*               7           \n", ""},
		{"   6: {A:127.0.0.1}:0050", "tcp", all, "", "netstat: warning, got bogus tcp line.\n"},
		{"   7: 000000000000000000000000000000000:0050 00000000:0000 0A 00000000:00000000 00:00000000 "
		 "00000000 0 0 1",
		 "tcp", all, "", "netstat: warning, got bogus tcp line.\n"},
		{"garbage", "udp", all, "", "netstat: warning, got bogus udp line.\n"},
	};
	for (const auto &c : cases) {
		std::string line = kernel_line(c.line);
		Printed p = capture([&] { netstat_inet_line(line.c_str(), c.kind, c.flags); });
		EXPECT_EQ(p.out, c.out) << c.line;
		EXPECT_EQ(p.err, c.err) << c.line;
	}
}

TEST(Netstat, UnixLines)
{
	zl_applet_name = "netstat";
	const int both = NETSTAT_CONNECTED | NETSTAT_LISTENING;
	struct Case {
		const char *line;
		bool has_inode;
		int flags;
		const char *out;
	} cases[] = {
		{"0000000000000000: 00000002 00000000 00010000 {T:STREAM} 01 4242 /run/listen.sock", true, both,
		 "unix  2      [ ACC ]     STREAM     LISTENING     4242   /run/listen.sock\n"},
		{"0000000000000000: 00000002 00000000 00010000 {T:STREAM} 01 4242 /run/listen.sock", true, NETSTAT_CONNECTED, ""},
		{"0000000000000000: 00000003 00000000 00000000 {T:STREAM} 03 77 ", true, NETSTAT_CONNECTED,
		 "unix  3      [ ]         STREAM     CONNECTED     77     \n"},
		{"0000000000000000: 00000002 00000000 00000000 {T:STREAM} 03 77", true, NETSTAT_LISTENING, ""},
		{"00000000: 00000001 00000001 00060000 {T:DGRAM} 02 88 @abstract", true, both,
		 "??    1      [ W N ]     DGRAM      CONNECTING    88     @abstract\n"},
		{"00000000: 00000001 00000000 00000000 {T:SEQPACKET} 04 89 x", true, both,
		 "unix  1      [ ]         SEQPACKET  DISCONNECTING 89     x\n"},
		{"00000000: 00000001 00000000 00000000 0009 00 90 y", true, both,
		 "unix  1      [ ]         UNKNOWN    FREE          90     y\n"},
		{"00000000: 00000001 00000000 00000000 {T:RAW} 07 91 z", true, both,
		 "unix  1      [ ]         RAW        UNKNOWN       91     z\n"},
		// early after boot the kernel hides the address behind a placeholder
		{"(____ptrval____): 00000002 00000000 00000000 0002 01  9902 /var/log/log", true, both,
		 "unix  2      [ ]         DGRAM                    9902   /var/log/log\n"},
		// without an inode column the number read there stands as the path
		{"00000000: 00000001 00000000 00000000 {T:RDM} 03 92", false, both,
		 "unix  1      [ ]         RDM        CONNECTED     -      92\n"},
	};
	for (const auto &c : cases) {
		std::string line = kernel_line(c.line);
		Printed p = capture([&] { netstat_unix_line(line.c_str(), c.has_inode, c.flags); });
		EXPECT_EQ(p.out, c.out) << c.line;
		EXPECT_EQ(p.err, "") << c.line;
	}
	// A line that ends after three columns gives the warning.
	Printed p = capture([&] { netstat_unix_line("0000: 1 2", true, both); });
	EXPECT_EQ(p.err, "netstat: warning, got bogus unix line.\n");
}
