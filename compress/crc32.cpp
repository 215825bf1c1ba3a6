// CRC-32 eight bytes a step: eight tables, each one byte further along.
// Bytes are read one by one, so the result does not depend on byte order.
// Speed over size: the hot loops of the codec.
#pragma GCC optimize("O2")
#include "compress/crc32.h"
#include "byte_order.h"

namespace {

uint32_t crc_tables[8][256];
bool crc_tables_built;

void build_crc_tables()
{
	for (uint32_t i = 0; i < 256; ++i) {
		uint32_t c = i;
		for (int k = 0; k < 8; ++k)
			c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
		crc_tables[0][i] = c;
	}
	for (int t = 1; t < 8; ++t)
		for (int i = 0; i < 256; ++i) {
			uint32_t c = crc_tables[t - 1][i];
			crc_tables[t][i] = (c >> 8) ^ crc_tables[0][c & 0xff];
		}
	crc_tables_built = true;
}

} // namespace

uint32_t gz_crc32_update(uint32_t reg, const unsigned char *p, size_t n)
{
	if (!crc_tables_built)
		build_crc_tables();
	const auto &t = crc_tables;
	for (; n >= 8; n -= 8, p += 8) {
		uint32_t a = reg ^ zl_get_le32(p);
		uint32_t b = zl_get_le32(p + 4);
		reg = t[7][a & 0xff] ^ t[6][(a >> 8) & 0xff] ^ t[5][(a >> 16) & 0xff] ^ t[4][a >> 24] ^
		      t[3][b & 0xff] ^ t[2][(b >> 8) & 0xff] ^ t[1][(b >> 16) & 0xff] ^ t[0][b >> 24];
	}
	while (n--)
		reg = t[0][(reg ^ *p++) & 0xff] ^ (reg >> 8);
	return reg;
}
