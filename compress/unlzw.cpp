// .Z decoder: codes of 9 up to 16 bits, least-significant bit first, in
// groups of eight codes; a width change or a clear skips the rest of the
// group. The input buffer is refilled only at group boundaries.
#include "compress/unlzw.h"
#include "compress/partial_output.h"

#include "zl.h"

namespace {

enum {
	MAX_BITS = 16,
	INIT_BITS = 9,
	CLEAR = 256,
	IN_SIZE = 2048,
	IN_EXTRA = 64,
	OUT_SIZE = 2048,
	BLOCK_MODE = 0x80,
	BITS_MASK = 0x1f,
};

struct lzw_tables {
	uint16_t prefix[1 << MAX_BITS];
	unsigned char suffix[1 << MAX_BITS];
	unsigned char stack[1 << MAX_BITS];
	// the input, one byte in: the corrupt-input report shows the byte
	// before a code, also for a code at the very start
	unsigned char in_storage[1 + IN_SIZE + IN_EXTRA + 4];
	unsigned char outbuf[OUT_SIZE + OUT_SIZE];
};

lzw_tables t;

// The next multiple of eight codes of the current width.
inline long group_end(long posbits, int n_bits)
{
	long group = (long)n_bits << 3;
	return (posbits + group - 1) / group * group;
}

} // namespace

int uncompress(gz_input *in, int out_fd)
{
	unsigned char header;
	gz_read_exact(in, &header, 1);
	int maxbits = header & BITS_MASK;
	bool block_mode = header & BLOCK_MODE;
	if (maxbits > MAX_BITS) {
		zl_error_msg("compressed with %d bits, can only handle %d bits", maxbits, MAX_BITS);
		return -1;
	}
	// compress writes no width below the 9 bits the codes start with; with
	// one, no width would ever hold the next free code and it grew for ever.
	if (maxbits < INIT_BITS) {
		zl_error_msg("uncompress: corrupt input");
		return -1;
	}
	long maxmaxcode = 1L << maxbits;
	int n_bits = INIT_BITS;
	// at the largest width the code limit holds from the start (-b9)
	long maxcode = n_bits >= maxbits ? maxmaxcode : (1L << n_bits) - 1;
	unsigned bitmask = (1u << n_bits) - 1;
	long free_ent = block_mode ? CLEAR + 1 : CLEAR;
	long oldcode = -1;
	int finchar = 0;
	long posbits = 0, insize = 0, rsize = 1;
	size_t outpos = 0;
	unsigned char *inbuf = t.in_storage + 1;

	for (int c = 0; c < 256; ++c) {
		t.prefix[c] = 0;
		t.suffix[c] = c;
	}
	do {
	resetbuf:
		long o = posbits >> 3;
		long e = o < insize ? insize - o : 0;
		memmove(inbuf, inbuf + o, e);
		insize = e;
		posbits = 0;
		if (insize < IN_EXTRA) {
			rsize = gz_read_some(in, inbuf + insize, IN_SIZE);
			insize += rsize;
		}
		long inbits = rsize > 0 ? (insize - insize % n_bits) << 3 : (insize << 3) - (n_bits - 1);

		while (inbits > posbits) {
			if (free_ent > maxcode) {
				posbits = group_end(posbits, n_bits);
				++n_bits;
				maxcode = n_bits >= maxbits ? maxmaxcode : (1L << n_bits) - 1;
				bitmask = (1u << n_bits) - 1;
				goto resetbuf;
			}
			const unsigned char *p = inbuf + (posbits >> 3);
			long code = ((p[0] | (unsigned)p[1] << 8 | (unsigned)p[2] << 16) >> (posbits & 7)) & bitmask;
			posbits += n_bits;

			if (oldcode == -1) {
				if (code >= 256)
					goto corrupt;
				t.outbuf[outpos++] = finchar = oldcode = code;
				continue;
			}
			if (code == CLEAR && block_mode) {
				for (int c = 0; c < 256; ++c)
					t.prefix[c] = 0;
				free_ent = CLEAR;
				posbits = group_end(posbits, n_bits);
				n_bits = INIT_BITS;
				maxcode = n_bits >= maxbits ? maxmaxcode : (1L << n_bits) - 1;
				bitmask = (1u << n_bits) - 1;
				goto resetbuf;
			}
			long incode = code;
			unsigned char *sp = t.stack + sizeof(t.stack);
			if (code >= free_ent) {
				if (code > free_ent)
					goto corrupt;
				*--sp = finchar;
				code = oldcode;
			}
			while (code >= 256) {
				*--sp = t.suffix[code];
				code = t.prefix[code];
			}
			*--sp = finchar = t.suffix[code];

			size_t n = t.stack + sizeof(t.stack) - sp;
			while (n) {
				size_t step = OUT_SIZE + OUT_SIZE - outpos;
				if (step > n)
					step = n;
				memcpy(t.outbuf + outpos, sp, step);
				outpos += step;
				sp += step;
				n -= step;
				if (outpos >= OUT_SIZE) {
					if (!gz_write_output(out_fd, t.outbuf, outpos))
						return -1;
					outpos = 0;
				}
			}
			if (free_ent < maxmaxcode) {
				t.prefix[free_ent] = oldcode;
				t.suffix[free_ent] = finchar;
				free_ent++;
			}
			oldcode = incode;
		}
	} while (rsize > 0);
	return gz_write_output(out_fd, t.outbuf, outpos) ? 0 : -1;

corrupt: {
	posbits -= n_bits;
	const unsigned char *p = inbuf + (posbits >> 3);
	zl_error_msg("insize:%ld posbits:%ld inbuf:%02X %02X %02X %02X %02X (%d)", insize, posbits, p[-1], p[0],
	             p[1], p[2], p[3], (int)(posbits & 7));
	zl_error_msg("uncompress: corrupt input");
	return -1;
}
}
