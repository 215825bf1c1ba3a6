// The deflate encoder and gzip member writer, checked through the
// decoder: member layout, sizes around the window and block limits,
// the block types chosen, and the CRC-32.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compress/crc32.h"
#include "compress/deflate.h"
#include "compress/inflate.h"
#include "zl.h"

namespace {

std::string read_back(FILE *f)
{
	rewind(f);
	std::string s;
	char buf[8192];
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
		s.append(buf, n);
	return s;
}

std::string gzip_bytes(const std::string &data, uint32_t mtime = 0)
{
	FILE *in = tmpfile(), *out = tmpfile();
	fwrite(data.data(), 1, data.size(), in);
	// The encoder reads through the descriptor, so bytes still in the stdio buffer must be written
	// out first; the rewind then puts the shared offset back to the start.
	fflush(in);
	rewind(in);
	gz_zip(fileno(in), fileno(out), mtime, "input");
	std::string member = read_back(out);
	fclose(in);
	fclose(out);
	return member;
}

uint32_t le32(const std::string &s, size_t at)
{
	const unsigned char *p = (const unsigned char *)s.data() + at;
	// Unsigned bytes keep values of 0x80 and above from being sign-extended, and the cast keeps
	// the top byte from shifting into an int's sign bit. Four bytes must exist from at on.
	return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

// Decodes the deflate data of a member and checks its trailer.
std::string gunzip_member(const std::string &member)
{
	FILE *in = tmpfile(), *out = tmpfile();
	// Skips the 10-byte header. That length is fixed here because the members carry no name field,
	// even though gzip_bytes passes a name.
	fwrite(member.data() + 10, 1, member.size() - 10, in);
	fflush(in);
	rewind(in);
	static gz_input input;
	gz_input_init(&input, fileno(in));
	inflate_result r;
	EXPECT_EQ(gz_inflate(&input, fileno(out), &r), INFLATE_OK);
	unsigned char trailer[8];
	EXPECT_EQ(gz_read_some(&input, trailer, 8), 8u);
	EXPECT_EQ(gz_getc(&input), -1) << "bytes after the trailer";
	std::string t((char *)trailer, 8);
	EXPECT_EQ(le32(t, 0), r.crc);
	EXPECT_EQ(le32(t, 4), r.size);
	std::string data = read_back(out);
	fclose(in);
	fclose(out);
	return data;
}

// Text-like data with repeats at all distances, and a stretch of noise.
std::string mixed_data(size_t n)
{
	std::string s;
	uint32_t x = 12345;
	const char *words[] = {"alpha ", "beta ", "gamma\n", "delta ", "epsilon ", "zeta\t"};
	while (s.size() < n) {
		// The start value is fixed, so the same n gives the same data on each call. Choices use
		// high bits because the low bits of such a generator repeat after short periods.
		x = x * 1103515245 + 12345;
		if ((x >> 20) % 16 == 0) {
			for (int i = 0; i < 200; ++i) {
				x = x * 1103515245 + 12345;
				s += (char)(x >> 24);
			}
		} else {
			s += words[(x >> 16) % 6];
		}
	}
	s.resize(n);
	return s;
}

TEST(Deflate, EmptyInputMember)
{
	std::string m = gzip_bytes("", 0x01020304);
	const unsigned char expect[] = {0x1f, 0x8b, 8, 0, 4, 3, 2, 1, 2, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	EXPECT_EQ(m, std::string((const char *)expect, sizeof(expect)));
}

TEST(Deflate, RoundTripsAroundWindowAndBlockLimits)
{
	const size_t sizes[] = {1, 2, 3, 258, 259, 32767, 32768, 32769, 32506 + 32768, 65535,
	                        65536, 65537, 98304, 131072 + 17, 400000};
	std::string big = mixed_data(400000);
	for (size_t n : sizes) {
		std::string data = big.substr(0, n);
		std::string m = gzip_bytes(data);
		EXPECT_EQ(gunzip_member(m), data) << n << " bytes";
		// gunzip_member compares the trailer's length with the decoder's count; this compares it
		// with the real input length.
		EXPECT_EQ(le32(m, m.size() - 4), n);
	}
}

// Block type from the first data byte's bits 1-2.
unsigned first_block_type(const std::string &member) { return ((unsigned char)member[10] >> 1) & 3; }

TEST(Deflate, BlockTypes)
{
	std::string noise;
	uint32_t x = 1;
	for (int i = 0; i < 100000; ++i) {
		x ^= x << 13, x ^= x >> 17, x ^= x << 5;
		noise += (char)x;
	}
	std::string m = gzip_bytes(noise);
	EXPECT_EQ(first_block_type(m), 0u) << "incompressible data is stored";
	// For 100000 bytes the limit is 100140, which leaves room for the header, the trailer and a
	// few bytes per stored block.
	EXPECT_LT(m.size(), noise.size() + noise.size() / 1000 + 40);
	EXPECT_EQ(gunzip_member(m), noise);

	EXPECT_EQ(first_block_type(gzip_bytes("abc")), 1u) << "a short text takes the fixed codes";
	EXPECT_EQ(first_block_type(gzip_bytes(mixed_data(20000))), 2u);

	// a run of one byte: 258-byte matches, about 2 bits each
	std::string run(1000000, 'z');
	m = gzip_bytes(run);
	// 1000000 / 258 is about 3876 matches; at 2 bits each they take some 969 bytes, leaving about
	// 230 for the rest of the member.
	EXPECT_LT(m.size(), 1200u);
	EXPECT_EQ(gunzip_member(m), run);
}

TEST(Deflate, SameOutputForSameInput)
{
	std::string data = mixed_data(150000);
	EXPECT_EQ(gzip_bytes(data), gzip_bytes(data));
}

TEST(Crc32, KnownValues)
{
	auto crc = [](const std::string &s) {
		// The update function neither sets the starting register nor inverts the result, so the
		// caller does both; that lets one register run through several calls.
		return ~gz_crc32_update(0xffffffffu, (const unsigned char *)s.data(), s.size());
	};
	EXPECT_EQ(crc(""), 0u);
	EXPECT_EQ(crc("123456789"), 0xcbf43926u);
	EXPECT_EQ(crc("The quick brown fox jumps over the lazy dog"), 0x414fa339u);
	// in pieces of any size, as the register runs on
	std::string data = mixed_data(1000);
	uint32_t reg = 0xffffffffu;
	// Steps of 13 do not divide 1000: after 76 full pieces, std::min limits the last one to 12
	// bytes.
	for (size_t i = 0; i < data.size(); i += 13)
		reg = gz_crc32_update(reg, (const unsigned char *)data.data() + i, std::min<size_t>(13, data.size() - i));
	EXPECT_EQ(~reg, crc(data));
}

} // namespace
