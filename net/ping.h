// ping: the echo request and reply, the reply-time arithmetic, the table of
// answered sequence numbers and the statistics file text, apart from the
// sockets and signals of net/ping.cpp.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

enum {
	ICMP_HEADER_LEN = 8, // type, code, checksum, identifier, sequence number
	PING_STAMP_LEN = 8,  // the send time at the start of the data
	ICMP_ECHO_REPLY_TYPE = 0,
	ICMP_ECHO_REQUEST_TYPE = 8,
	// The most data one IPv4 datagram carries after a 20-byte IP header
	// and the ICMP header.
	PING_MAX_DATA = 65535 - 20 - ICMP_HEADER_LEN,
};

// The raw ICMP socket; dies when it cannot be opened. The effective user
// id becomes the real one afterwards.
int create_icmp_socket(void);

// The Internet checksum (RFC 1071) of len bytes. Over a whole message that
// holds its own checksum the result is 0.
uint16_t icmp_checksum(const void *data, size_t len);

// An echo request of ICMP_HEADER_LEN + datalen bytes into buf, with the send
// time in the first PING_STAMP_LEN bytes of the data when they are there;
// the rest of the data is left as it is.
void ping_build_request(unsigned char *buf, size_t datalen, uint16_t id, uint16_t seq, const timeval *sent);

// What one received IPv4 packet says.
struct ping_reply {
	int type;
	uint16_t seq;
	int ttl;
	size_t data_len; // bytes after the ICMP header
	bool stamped;    // data_len holds a send time, in sent
	timeval sent;
};

enum ping_verdict {
	PING_IGNORE,      // too short, foreign, corrupt or our own request
	PING_ECHO_REPLY,  // an answer to one of our requests
	PING_OTHER_TYPE,  // another ICMP message carrying our identifier
};

// Checks a packet of len bytes (IP header included) against our identifier
// and the data length of our requests; reads nothing past len.
ping_verdict ping_parse(const unsigned char *packet, size_t len, size_t datalen, uint16_t id,
                        ping_reply *reply);

// Tenths of milliseconds from sent to now; 0 when now is earlier.
unsigned long ping_tenths(const timeval *sent, const timeval *now);

// The name of an ICMP type for the warning line.
const char *icmp_type_name(int type);

// Which sequence numbers (modulo 1024) have been answered.
struct ping_seq_table {
	unsigned char bits[1024 / 8];
};
// Marks seq answered; true when it already was (a duplicate).
bool ping_seq_mark(ping_seq_table *t, uint16_t seq);
void ping_seq_clear(ping_seq_table *t, uint16_t seq);
// Whether seq is one of the transmitted requests numbered 0, 1, ...
bool ping_seq_was_sent(uint16_t seq, long transmitted);

struct ping_stats {
	long transmitted, received, duplicates;
	long timed;              // replies that carried a send time
	unsigned long tmin, tmax; // tenths of milliseconds
	unsigned long long tsum;
};
void ping_stats_init(ping_stats *s);
void ping_stats_add_time(ping_stats *s, unsigned long tenths);
// Minimum, average and maximum, all 0 when no reply carried a time.
void ping_stats_times(const ping_stats *s, unsigned long *tmin, unsigned long *tavg, unsigned long *tmax);

// The two lines of /var/pingStats; the length, as snprintf gives it.
int ping_stats_text(char *buf, size_t size, int status, const char *address, const ping_stats *s);
