/*
 * Checks the building and parsing of ping packets, the round-trip arithmetic, the table of seen
 * sequence numbers and the printed statistics, then the layout of nslookup answers. Everything
 * works on bytes in memory, so no raw socket is opened. Packets are made by echo, which turns a
 * built request into a given ICMP type with a fresh checksum, and ipv4_around, which puts an IP
 * header in front. The damaged variants are edited copies of one good reply.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <string>
#include <vector>

#include "zl.h"
#include "net/nslookup.h"
#include "net/ping.h"

namespace {
typedef std::vector<unsigned char> bytes;

// An IPv4 packet of header length hlen around an ICMP message.
bytes ipv4_around(const bytes &icmp, size_t hlen = 20, unsigned char ttl = 64)
{
	bytes p(hlen, 0);
	// The first byte holds version 4 and the header length in 32-bit words, so 20 bytes give 0x45.
	// Byte 9 is the protocol, 1 for ICMP.
	p[0] = (unsigned char)(0x40 | hlen / 4);
	p[8] = ttl;
	p[9] = 1;
	p.insert(p.end(), icmp.begin(), icmp.end());
	return p;
}

// A time; seconds past 32 bits are kept only where time_t holds them,
// and only their low 32 bits travel in a request anyway.
timeval at(long long seconds, long micros)
{
	timeval tv;
	tv.tv_sec = (time_t)seconds;
	tv.tv_usec = micros;
	return tv;
}

bytes echo(int type, uint16_t id, uint16_t seq, size_t datalen, const timeval &stamp)
{
	bytes m(ICMP_HEADER_LEN + datalen, 0);
	ping_build_request(m.data(), datalen, id, seq, &stamp);
	m[0] = (unsigned char)type;
	// The checksum covers its own field, which must be zero while the new sum is taken.
	m[2] = m[3] = 0;
	uint16_t sum = icmp_checksum(m.data(), m.size());
	m[2] = (unsigned char)(sum >> 8);
	m[3] = (unsigned char)sum;
	return m;
}
} // namespace

TEST(PingPacket, Checksum)
{
	// In the first row the words add up to 0x2ddf0; the carry folds in to 0xddf2, whose complement
	// is 0x220d. With the odd length f6 counts as f600.
	struct Case {
		bytes data;
		uint16_t sum;
	} cases[] = {
		{{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7}, 0x220d}, // the worked example of RFC 1071
		{{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6}, 0x2304},       // odd length: last byte padded
		{{}, 0xffff},
		{{0xff, 0xff, 0xff, 0xff}, 0x0000},
	};
	for (const auto &c : cases)
		EXPECT_EQ(icmp_checksum(c.data.data(), c.data.size()), c.sum) << c.data.size();
}

TEST(PingPacket, RequestLayout)
{
	timeval stamp = at(0x123456789LL, 654321);
	bytes m(ICMP_HEADER_LEN + 56, 0xee);
	ping_build_request(m.data(), 56, 0xbeef, 0x0102, &stamp);
	// The stamp keeps the low 32 bits of the seconds, 0x23456789, and 654321 microseconds is
	// 0x0009fbf1. The checksum bytes are copied from the result, so only the sum below checks
	// them.
	const bytes head = {8, 0, m[2], m[3], 0xbe, 0xef, 0x01, 0x02, 0x23, 0x45, 0x67, 0x89, 0x00, 0x09, 0xfb, 0xf1};
	EXPECT_EQ(bytes(m.begin(), m.begin() + 16), head);
	EXPECT_EQ(m[16], 0xee) << "the data after the stamp is left alone";
	// A message summed with its correct checksum in place gives zero.
	EXPECT_EQ(icmp_checksum(m.data(), m.size()), 0);

	// Without room for the stamp the request carries none.
	bytes tiny(ICMP_HEADER_LEN + 4, 0xee);
	ping_build_request(tiny.data(), 4, 1, 2, &stamp);
	EXPECT_EQ(bytes(tiny.begin() + 8, tiny.end()), bytes(4, 0xee));
	EXPECT_EQ(icmp_checksum(tiny.data(), tiny.size()), 0);
}

TEST(PingPacket, ParseVerdicts)
{
	const timeval stamp = at(1000, 250000);
	const uint16_t id = 0x4242;
	bytes reply = ipv4_around(echo(0, id, 7, 56, stamp), 20, 61);
	bytes corrupt = reply;
	corrupt.back() ^= 1;
	bytes bad_hlen = reply;
	bad_hlen[0] = 0x44; // a header of 16 bytes cannot be
	bytes long_hlen = reply;
	long_hlen[0] = 0x4f; // 60 bytes claimed, and then no room for the ICMP header
	long_hlen.resize(64);
	bytes unreachable = ipv4_around(echo(3, id, 0, 56, stamp));
	struct Case {
		const char *what;
		bytes packet;
		// The data size that was sent. A 63-byte packet is one short of 8 + 56; the two IP header
		// rows with 0 are not short in that way, so they depend on the header length.
		size_t datalen;
		ping_verdict verdict;
	} cases[] = {
		{"reply", reply, 56, PING_ECHO_REPLY},
		{"reply behind IP options", ipv4_around(echo(0, id, 7, 56, stamp), 24), 56, PING_ECHO_REPLY},
		{"other identifier", ipv4_around(echo(0, id + 1, 7, 56, stamp)), 56, PING_IGNORE},
		{"bad checksum", corrupt, 56, PING_IGNORE},
		{"our own request", ipv4_around(echo(8, id, 7, 56, stamp)), 56, PING_IGNORE},
		{"another type", unreachable, 56, PING_OTHER_TYPE},
		{"shorter than a request", bytes(reply.begin(), reply.begin() + 63), 56, PING_IGNORE},
		{"header length below 20", bad_hlen, 56, PING_IGNORE},
		{"header length past the end", long_hlen, 0, PING_IGNORE},
		{"only an IP header", bytes(reply.begin(), reply.begin() + 20), 0, PING_IGNORE},
		{"nothing", bytes(), 0, PING_IGNORE},
	};
	for (const auto &c : cases) {
		ping_reply r;
		EXPECT_EQ(ping_parse(c.packet.data(), c.packet.size(), c.datalen, id, &r), c.verdict) << c.what;
	}

	ping_reply r;
	ASSERT_EQ(ping_parse(reply.data(), reply.size(), 56, id, &r), PING_ECHO_REPLY);
	EXPECT_EQ(r.seq, 7);
	EXPECT_EQ(r.ttl, 61);
	EXPECT_EQ(r.data_len, 56u);
	EXPECT_TRUE(r.stamped);
	EXPECT_EQ(r.sent.tv_sec, 1000);
	EXPECT_EQ(r.sent.tv_usec, 250000);
}

TEST(PingPacket, StampOnlyWhenSent)
{
	// Requests of fewer than 8 data bytes had no stamp, whatever comes back.
	const timeval stamp = at(5, 6);
	// The row 4, 12 has room for a stamp in the answer but not in the request. 1472 data bytes
	// fill a 1500-byte packet with the 8 and 20 bytes of headers.
	struct Case {
		size_t sent, answered;
		bool stamped;
	} cases[] = {{0, 0, false}, {7, 7, false}, {4, 12, false}, {8, 8, true}, {1472, 1472, true}};
	for (const auto &c : cases) {
		bytes packet = ipv4_around(echo(0, 9, 0, c.answered, stamp));
		ping_reply r;
		ASSERT_EQ(ping_parse(packet.data(), packet.size(), c.sent, 9, &r), PING_ECHO_REPLY) << c.sent;
		EXPECT_EQ(r.stamped, c.stamped) << c.sent << " " << c.answered;
		EXPECT_EQ(r.data_len, c.answered);
	}
}

TEST(PingPacket, ReplyTimes)
{
	// Results are in tenths of a millisecond, cut and not rounded: 2345678 microseconds give
	// 23456. Across the wrap one second passes, so the difference is 1001000 - 999000 = 2000
	// microseconds, or 20.
	struct Case {
		timeval sent, now;
		unsigned long tenths;
	} cases[] = {
		{at(10, 0), at(10, 99), 0},
		{at(10, 0), at(10, 100), 1},
		{at(10, 999950), at(11, 50), 1}, // the microseconds borrow from the seconds
		{at(10, 0), at(12, 345678), 23456},
		{at(20, 0), at(10, 0), 0}, // a clock set back gives no negative time
		{at(0xffffffffLL, 999000), at(0x100000000LL, 1000), 20}, // across the wrap of 32-bit seconds
	};
	for (const auto &c : cases)
		EXPECT_EQ(ping_tenths(&c.sent, &c.now), c.tenths) << c.sent.tv_sec << " " << c.now.tv_sec;
}

TEST(PingPacket, TypeNames)
{
	struct Case {
		int type;
		const char *name;
	} cases[] = {
		{0, "Echo Reply"}, {3, "Destination Unreachable"}, {5, "Redirect (change route)"},
		{11, "Time Exceeded"}, {18, "Address Mask Reply"}, {1, "unknown ICMP type"},
		{19, "unknown ICMP type"}, {255, "unknown ICMP type"}, {-1, "unknown ICMP type"},
	};
	for (const auto &c : cases)
		EXPECT_STREQ(icmp_type_name(c.type), c.name) << c.type;
}

TEST(PingPacket, SequenceTable)
{
	ping_seq_table t = {};
	// The result tells whether the number was already marked, so the first call gives false and
	// the second true.
	EXPECT_FALSE(ping_seq_mark(&t, 5));
	EXPECT_TRUE(ping_seq_mark(&t, 5));
	EXPECT_TRUE(ping_seq_mark(&t, 5 + 1024)) << "numbers 1024 apart share a bit";
	EXPECT_FALSE(ping_seq_mark(&t, 6));
	ping_seq_clear(&t, 5);
	EXPECT_FALSE(ping_seq_mark(&t, 5));
	EXPECT_TRUE(ping_seq_mark(&t, 6)) << "clearing one leaves its neighbour";

	// Sequence numbers start at 0, so n counts as sent once n + 1 requests are out. After 65536
	// every 16-bit number has been used.
	struct Case {
		uint16_t seq;
		long transmitted;
		bool sent;
	} cases[] = {{0, 0, false}, {0, 1, true}, {3, 3, false}, {2, 3, true}, {65535, 65535, false}, {65535, 65536, true},
	             {9, 70000, true}};
	for (const auto &c : cases)
		EXPECT_EQ(ping_seq_was_sent(c.seq, c.transmitted), c.sent) << c.seq << " of " << c.transmitted;
}

TEST(PingPacket, StatisticsText)
{
	ping_stats s;
	ping_stats_init(&s);
	char text[256];
	ping_stats_text(text, sizeof(text), -1, "10.0.0.2", &s);
	EXPECT_STREQ(text, "-1\nIP = 10.0.0.2 Sent = 0 Receive = 0 Lost = 0 Min = 0.0 ms Max = 0.0 ms  Average = 0.0 ms \n");

	s.transmitted = 4;
	s.received = 3;
	s.duplicates = 1;
	// The times add up to 325 tenths; over the four times, duplicate included, that is 81, printed
	// as 8.1. Lost is 4 - 3 and leaves the duplicate out.
	for (unsigned long t : {12, 5, 300, 8})
		ping_stats_add_time(&s, t);
	ping_stats_text(text, sizeof(text), 1, "10.0.0.2", &s);
	EXPECT_STREQ(text, "1\nIP = 10.0.0.2 Sent = 4 Receive = 3 Lost = 1 Min = 0.5 ms Max = 30.0 ms  Average = 8.1 ms \n");

	// Replies without a time (requests under 8 data bytes) count, but give no times.
	ping_stats_init(&s);
	s.transmitted = s.received = 2;
	ping_stats_text(text, sizeof(text), 0, "127.0.0.1", &s);
	EXPECT_STREQ(text, "0\nIP = 127.0.0.1 Sent = 2 Receive = 2 Lost = 0 Min = 0.0 ms Max = 0.0 ms  Average = 0.0 ms \n");
}

TEST(NslookupAnswer, AddressLines)
{
	// One address gives Address, more give Addresses. The first line takes five and each later one
	// four, so ten split into 5, 4 and 1.
	struct Case {
		int addresses;
		const char *text;
	} cases[] = {
		{1, "Name:       h.test\nAddress:    10.0.0.1\n"},
		{2, "Name:       h.test\nAddresses:  10.0.0.1, 10.0.0.2\n"},
		{6, "Name:       h.test\nAddresses:  10.0.0.1, 10.0.0.2, 10.0.0.3, 10.0.0.4, 10.0.0.5\n"
		    "          10.0.0.6\n"},
		{10, "Name:       h.test\nAddresses:  10.0.0.1, 10.0.0.2, 10.0.0.3, 10.0.0.4, 10.0.0.5\n"
		     "          10.0.0.6, 10.0.0.7, 10.0.0.8, 10.0.0.9\n          10.0.0.10\n"},
	};
	for (const auto &c : cases) {
		std::vector<in_addr> addrs(c.addresses);
		std::vector<char *> list;
		for (int i = 0; i < c.addresses; ++i) {
			addrs[i].s_addr = htonl(0x0a000001 + i);
			list.push_back((char *)&addrs[i]);
		}
		list.push_back(nullptr);
		hostent h = {};
		h.h_name = (char *)"h.test";
		h.h_addrtype = AF_INET;
		h.h_length = 4;
		h.h_addr_list = list.data();
		testing::internal::CaptureStdout();
		nslookup_print_answer("Name:  ", &h);
		fflush(stdout);
		EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text) << c.addresses;
	}
	testing::internal::CaptureStdout();
	nslookup_print_answer("Server:", nullptr);
	fflush(stdout);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "*** Unknown host\n");
}
