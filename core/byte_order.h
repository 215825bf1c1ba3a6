// Reading and writing 16- and 32-bit fields one byte at a time, whatever
// the byte order of the machine and however the field is aligned in its
// buffer: network byte order (big endian) for packets, little endian for
// the gzip format.
#pragma once

#include <cstdint>

inline uint16_t zl_get_be16(const unsigned char *p)
{
	return (uint16_t)(p[0] << 8 | p[1]);
}

// Returns the position just after the field, for building packets in order.
inline unsigned char *zl_put_be16(unsigned char *p, uint16_t v)
{
	p[0] = (unsigned char)(v >> 8);
	p[1] = (unsigned char)v;
	return p + 2;
}

inline uint32_t zl_get_be32(const unsigned char *p)
{
	return (uint32_t)zl_get_be16(p) << 16 | zl_get_be16(p + 2);
}

inline unsigned char *zl_put_be32(unsigned char *p, uint32_t v)
{
	zl_put_be16(p, (uint16_t)(v >> 16));
	return zl_put_be16(p + 2, (uint16_t)v);
}

inline uint32_t zl_get_le32(const unsigned char *p)
{
	return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

inline unsigned char *zl_put_le32(unsigned char *p, uint32_t v)
{
	for (int i = 0; i < 4; ++i)
		p[i] = (unsigned char)(v >> (8 * i));
	return p + 4;
}
