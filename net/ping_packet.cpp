// ping's packets and numbers: building echo requests, checking what comes
// back, reply times and the statistics text.
#include "zl.h"
#include "net/ping.h"
#include "byte_order.h"

#include <climits>

uint16_t icmp_checksum(const void *data, size_t len)
{
	const unsigned char *p = (const unsigned char *)data;
	uint32_t sum = 0;
	for (; len > 1; p += 2, len -= 2)
		sum += zl_get_be16(p);
	if (len)
		sum += (uint32_t)p[0] << 8; // an odd last byte is padded with zero
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return (uint16_t)~sum;
}

void ping_build_request(unsigned char *buf, size_t datalen, uint16_t id, uint16_t seq, const timeval *sent)
{
	buf[0] = ICMP_ECHO_REQUEST_TYPE;
	buf[1] = 0;
	zl_put_be16(buf + 2, 0);
	zl_put_be16(buf + 4, id);
	zl_put_be16(buf + 6, seq);
	// The stamp travels in network byte order; only its low 32 bits of
	// seconds are kept, which is plenty for a difference.
	if (datalen >= PING_STAMP_LEN) {
		zl_put_be32(buf + ICMP_HEADER_LEN, (uint32_t)sent->tv_sec);
		zl_put_be32(buf + ICMP_HEADER_LEN + 4, (uint32_t)sent->tv_usec);
	}
	zl_put_be16(buf + 2, icmp_checksum(buf, ICMP_HEADER_LEN + datalen));
}

ping_verdict ping_parse(const unsigned char *packet, size_t len, size_t datalen, uint16_t id, ping_reply *reply)
{
	if (len < 20)
		return PING_IGNORE;
	size_t hlen = (size_t)(packet[0] & 0x0f) * 4;
	if (hlen < 20 || len < hlen + ICMP_HEADER_LEN || len < datalen + ICMP_HEADER_LEN)
		return PING_IGNORE;
	const unsigned char *icmp = packet + hlen;
	size_t icmp_len = len - hlen;
	if (zl_get_be16(icmp + 4) != id || icmp_checksum(icmp, icmp_len) != 0)
		return PING_IGNORE;
	reply->type = icmp[0];
	reply->seq = zl_get_be16(icmp + 6);
	reply->ttl = packet[8];
	reply->data_len = icmp_len - ICMP_HEADER_LEN;
	// Only a request of ours that had room for the stamp carried one.
	reply->stamped = datalen >= PING_STAMP_LEN && reply->data_len >= PING_STAMP_LEN;
	if (reply->stamped) {
		reply->sent.tv_sec = zl_get_be32(icmp + ICMP_HEADER_LEN);
		reply->sent.tv_usec = zl_get_be32(icmp + ICMP_HEADER_LEN + 4);
	}
	if (reply->type == ICMP_ECHO_REQUEST_TYPE)
		return PING_IGNORE;
	return reply->type == ICMP_ECHO_REPLY_TYPE ? PING_ECHO_REPLY : PING_OTHER_TYPE;
}

unsigned long ping_tenths(const timeval *sent, const timeval *now)
{
	// The stamp holds 32 bits of seconds: the difference is taken modulo
	// 2^32, so it stays right across a wrap of the low bits.
	int64_t seconds = (int32_t)((uint32_t)now->tv_sec - (uint32_t)sent->tv_sec);
	int64_t micros = seconds * 1000000 + ((int64_t)now->tv_usec - (int64_t)sent->tv_usec);
	if (micros < 0)
		return 0;
	return (unsigned long)(micros / 100);
}

const char *icmp_type_name(int type)
{
	static const char *const names[] = {
		"Echo Reply", nullptr, nullptr, "Destination Unreachable", "Source Quench",
		"Redirect (change route)", nullptr, nullptr, "Echo Request", nullptr, nullptr,
		"Time Exceeded", "Parameter Problem", "Timestamp Request", "Timestamp Reply",
		"Information Request", "Information Reply", "Address Mask Request", "Address Mask Reply",
	};
	if (type >= 0 && (size_t)type < sizeof(names) / sizeof(names[0]) && names[type])
		return names[type];
	return "unknown ICMP type";
}

bool ping_seq_mark(ping_seq_table *t, uint16_t seq)
{
	unsigned bit = seq & 0x3ff;
	unsigned char mask = (unsigned char)(1u << (bit & 7));
	bool seen = t->bits[bit >> 3] & mask;
	t->bits[bit >> 3] |= mask;
	return seen;
}

void ping_seq_clear(ping_seq_table *t, uint16_t seq)
{
	unsigned bit = seq & 0x3ff;
	t->bits[bit >> 3] &= (unsigned char)~(1u << (bit & 7));
}

bool ping_seq_was_sent(uint16_t seq, long transmitted)
{
	// Requests are numbered from 0 modulo 65536; once that many have gone
	// out every number has been used.
	return transmitted > 0xffff || seq < transmitted;
}

void ping_stats_init(ping_stats *s)
{
	memset(s, 0, sizeof(*s));
	s->tmin = ULONG_MAX;
}

void ping_stats_add_time(ping_stats *s, unsigned long tenths)
{
	s->timed++;
	s->tsum += tenths;
	if (tenths < s->tmin)
		s->tmin = tenths;
	if (tenths > s->tmax)
		s->tmax = tenths;
}

void ping_stats_times(const ping_stats *s, unsigned long *tmin, unsigned long *tavg, unsigned long *tmax)
{
	if (!s->timed) {
		*tmin = *tavg = *tmax = 0;
		return;
	}
	*tmin = s->tmin;
	*tavg = (unsigned long)(s->tsum / (unsigned long long)s->timed);
	*tmax = s->tmax;
}

int ping_stats_text(char *buf, size_t size, int status, const char *address, const ping_stats *s)
{
	unsigned long tmin, tavg, tmax;
	ping_stats_times(s, &tmin, &tavg, &tmax);
	// The management software parses this text: its spacing, two blanks
	// before "Average" and one before the newline, stays exactly so.
	return snprintf(buf, size,
	                "%d\nIP = %s Sent = %ld Receive = %ld Lost = %ld Min = %lu.%lu ms Max = %lu.%lu ms"
	                "  Average = %lu.%lu ms \n",
	                status, address, s->transmitted, s->received, s->transmitted - s->received,
	                tmin / 10, tmin % 10, tmax / 10, tmax % 10, tavg / 10, tavg % 10);
}
