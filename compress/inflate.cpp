// Deflate decoder: a 64-bit bit buffer filled eight bytes at a time,
// one-lookup Huffman tables (with second-level tables for long codes),
// and a linear window holding 32 KiB of history in front of the output.
// Speed over size: the hot loops of the codec.
#pragma GCC optimize("O2")
#include "compress/inflate.h"

#include "compress/crc32.h"
#include "compress/partial_output.h"
#include "compress/deflate_codes.h"
#include "zl.h"

namespace {

// A table entry: bits 0-7 the code length, 8-15 the kind (or the number
// of extra bits of a length or distance), 16-31 the value.
enum : uint32_t {
	KIND_LITERAL = 0x80,
	KIND_END = 0x40,
	KIND_SUBTABLE = 0x20, // value: index of the second-level table
	KIND_INVALID = 0x10,
};
constexpr uint32_t entry(unsigned len, unsigned kind, unsigned value)
{
	return len | kind << 8 | value << 16;
}
constexpr unsigned entry_len(uint32_t e) { return e & 0xff; }
constexpr unsigned entry_kind(uint32_t e) { return (e >> 8) & 0xff; }
constexpr unsigned entry_value(uint32_t e) { return e >> 16; }

enum { LITLEN_ROOT = 10, DIST_ROOT = 8, CODELEN_ROOT = 7 };
enum table_kind { LITLEN_TABLE, DIST_TABLE, CODELEN_TABLE };
enum build_result { TABLE_COMPLETE, TABLE_INCOMPLETE, TABLE_OVERSUBSCRIBED };

// Second-level tables all take the longest code's remaining bits; there
// is at most one for each symbol.
constexpr unsigned table_size(unsigned root, unsigned symbols)
{
	return (1u << root) + symbols * (1u << (DEFLATE_MAX_BITS - root));
}

struct huffman_table {
	unsigned root, sub_bits;
	uint32_t *slots;
};

uint32_t symbol_entry(table_kind kind, unsigned sym, unsigned len)
{
	switch (kind) {
	case LITLEN_TABLE:
		if (sym < DEFLATE_LITERALS)
			return entry(len, KIND_LITERAL, sym);
		if (sym == DEFLATE_END_BLOCK)
			return entry(len, KIND_END, 0);
		if (sym - 257 < DEFLATE_LENGTH_CODES)
			return entry(len, deflate_length_extra[sym - 257], deflate_length_base[sym - 257]);
		return entry(len, KIND_INVALID, 0);
	case DIST_TABLE:
		if (sym < DEFLATE_DIST_CODES)
			return entry(len, deflate_dist_extra[sym], deflate_dist_base[sym]);
		return entry(len, KIND_INVALID, 0);
	default:
		return entry(len, 0, sym);
	}
}

unsigned reverse_bits(unsigned code, unsigned len)
{
	unsigned r = 0;
	while (len--) {
		r = r << 1 | (code & 1);
		code >>= 1;
	}
	return r;
}

// Canonical Huffman table from code lengths. Bit patterns that no code
// uses decode as invalid. A single code of one bit counts as complete,
// as do no codes at all (both occur in valid streams).
build_result build_table(huffman_table *t, table_kind kind, const uint8_t *lens, unsigned n)
{
	unsigned count[DEFLATE_MAX_BITS + 1] = {};
	for (unsigned i = 0; i < n; ++i)
		count[lens[i]]++;
	count[0] = 0;
	int left = 1;
	unsigned max_len = 0;
	for (unsigned len = 1; len <= DEFLATE_MAX_BITS; ++len) {
		left = (left << 1) - count[len];
		if (left < 0)
			return TABLE_OVERSUBSCRIBED;
		if (count[len])
			max_len = len;
	}
	unsigned next_code[DEFLATE_MAX_BITS + 1];
	unsigned code = 0;
	for (unsigned len = 1; len <= DEFLATE_MAX_BITS; ++len) {
		code = (code + count[len - 1]) << 1;
		next_code[len] = code;
	}
	unsigned root = t->root, root_size = 1u << root;
	t->sub_bits = max_len > root ? max_len - root : 0;
	unsigned sub_size = 1u << t->sub_bits, next_sub = root_size;
	uint32_t invalid = entry(1, KIND_INVALID, 0);
	for (unsigned i = 0; i < root_size; ++i)
		t->slots[i] = invalid;
	for (unsigned sym = 0; sym < n; ++sym) {
		unsigned len = lens[sym];
		if (!len)
			continue;
		unsigned pattern = reverse_bits(next_code[len]++, len);
		uint32_t e = symbol_entry(kind, sym, len);
		if (len <= root) {
			for (unsigned i = pattern; i < root_size; i += 1u << len)
				t->slots[i] = e;
			continue;
		}
		uint32_t &link = t->slots[pattern & (root_size - 1)];
		if (entry_kind(link) != KIND_SUBTABLE) {
			link = entry(root, KIND_SUBTABLE, next_sub);
			for (unsigned i = 0; i < sub_size; ++i)
				t->slots[next_sub + i] = invalid;
			next_sub += sub_size;
		}
		uint32_t *sub = t->slots + entry_value(link);
		for (unsigned i = pattern >> root; i < sub_size; i += 1u << (len - root))
			sub[i] = e;
	}
	return left > 0 && max_len > 1 ? TABLE_INCOMPLETE : TABLE_COMPLETE;
}

enum { WINDOW_END = 2 * DEFLATE_WSIZE, WINDOW_SLACK = DEFLATE_MAX_MATCH + 16 };

struct inflater {
	gz_input *in;
	uint64_t bits;  // the next bits of the stream, lowest first
	unsigned count; // how many of them are valid
	unsigned pad;   // of those, zero bits added after the end of input
	unsigned char window[WINDOW_END + WINDOW_SLACK];
	unsigned pos, flushed; // write position; bytes before flushed are out
	int out_fd;
	uint32_t crc, size;
	uint32_t litlen_slots[table_size(LITLEN_ROOT, 288)];
	uint32_t dist_slots[table_size(DIST_ROOT, 32)];
	uint32_t codelen_slots[1u << CODELEN_ROOT];
};

inflater state;

inline uint64_t load_le64(const unsigned char *p)
{
	uint64_t v;
	memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	v = __builtin_bswap64(v);
#endif
	return v;
}

// Byte by byte near the end of the buffer; past the end of input with
// zero bits, counted in pad so that using them is seen as truncation.
__attribute__((noinline)) void refill_slow(inflater &s)
{
	s.bits &= s.count ? ~0ull >> (64 - s.count) : 0;
	while (s.count <= 56) {
		if (s.in->p == s.in->end && !gz_input_fill(s.in)) {
			s.pad += 8;
		} else {
			s.bits |= (uint64_t)*s.in->p++ << s.count;
		}
		s.count += 8;
	}
}

// At least 56 valid bits afterwards. The fast form loads eight bytes and
// counts as many whole bytes as fit; the bits above the count are the
// following stream bytes, which the next load puts there again.
inline void refill(inflater &s)
{
	if (s.in->end - s.in->p >= 8) {
		s.bits |= load_le64(s.in->p) << s.count;
		s.in->p += (63 - s.count) >> 3;
		s.count |= 56;
	} else {
		refill_slow(s);
	}
}

inline void consume(inflater &s, unsigned n)
{
	s.bits >>= n;
	s.count -= n;
}

inline bool overran(const inflater &s) { return s.count < s.pad; }

// An invalid code near the end of input may be made of the zero bits
// after it: then the input is what is wrong.
inline bool invalid_or_truncated(const inflater &s)
{
	return s.count - s.pad < DEFLATE_MAX_BITS;
}

unsigned get_bits(inflater &s, unsigned n)
{
	if (s.count < n)
		refill(s);
	unsigned v = s.bits & ((1u << n) - 1);
	consume(s, n);
	return v;
}

inline uint32_t lookup(const huffman_table &t, uint64_t bits)
{
	uint32_t e = t.slots[bits & ((1u << t.root) - 1)];
	if (entry_kind(e) == KIND_SUBTABLE)
		e = t.slots[entry_value(e) + ((bits >> t.root) & ((1u << t.sub_bits) - 1))];
	return e;
}

bool write_out(inflater &s)
{
	unsigned n = s.pos - s.flushed;
	if (!n)
		return true;
	const unsigned char *p = s.window + s.flushed;
	s.crc = gz_crc32_update(s.crc, p, n);
	s.size += n;
	s.flushed = s.pos;
	return s.out_fd < 0 || gz_write_output(s.out_fd, p, n);
}

// Writes what is new and keeps the last 32 KiB as history in front.
bool flush_window(inflater &s)
{
	if (!write_out(s))
		return false;
	unsigned keep = DEFLATE_WSIZE;
	memmove(s.window, s.window + s.pos - keep, keep);
	s.pos = s.flushed = keep;
	return true;
}

inflate_status inflate_stored(inflater &s)
{
	consume(s, s.count & 7);
	unsigned len = get_bits(s, 16);
	unsigned nlen = get_bits(s, 16);
	if (overran(s))
		return INFLATE_TRUNCATED;
	if (len != (~nlen & 0xffff))
		return INFLATE_ERROR_1;
	while (len && s.count - s.pad >= 8) {
		if (s.pos >= WINDOW_END && !flush_window(s))
			return INFLATE_WRITE_FAILED;
		s.window[s.pos++] = s.bits & 0xff;
		consume(s, 8);
		len--;
	}
	if (!len)
		return INFLATE_OK;
	if (s.pad)
		return INFLATE_TRUNCATED;
	s.bits = 0;
	s.count = 0;
	while (len) {
		if (s.pos >= WINDOW_END && !flush_window(s))
			return INFLATE_WRITE_FAILED;
		if (s.in->p == s.in->end && !gz_input_fill(s.in))
			return INFLATE_TRUNCATED;
		unsigned n = s.in->end - s.in->p;
		if (n > len)
			n = len;
		if (n > WINDOW_END - s.pos)
			n = WINDOW_END - s.pos;
		memcpy(s.window + s.pos, s.in->p, n);
		s.in->p += n;
		s.pos += n;
		len -= n;
	}
	return INFLATE_OK;
}

inline void copy_match(unsigned char *dst, unsigned dist, unsigned len)
{
	const unsigned char *src = dst - dist;
	if (dist >= 8) {
		// eight bytes a step, up to 7 bytes past the end (window slack)
		unsigned char *end = dst + len;
		do {
			memcpy(dst, src, 8);
			dst += 8;
			src += 8;
		} while (dst < end);
	} else if (dist == 1) {
		memset(dst, *src, len);
	} else {
		while (len--)
			*dst++ = *src++;
	}
}

inflate_status inflate_codes(inflater &s, const huffman_table &lt, const huffman_table &dt)
{
	for (;;) {
		if (s.pos >= WINDOW_END && !flush_window(s))
			return INFLATE_WRITE_FAILED;
		refill(s);
		uint32_t e = lookup(lt, s.bits);
		unsigned kind = entry_kind(e);
		if (kind == KIND_LITERAL) {
			consume(s, entry_len(e));
			if (overran(s))
				return INFLATE_TRUNCATED;
			s.window[s.pos++] = entry_value(e);
			// a second literal without another refill when the bits are there
			if (s.count >= DEFLATE_MAX_BITS) {
				e = lookup(lt, s.bits);
				if (entry_kind(e) == KIND_LITERAL) {
					consume(s, entry_len(e));
					if (overran(s))
						return INFLATE_TRUNCATED;
					s.window[s.pos++] = entry_value(e);
				}
			}
			continue;
		}
		if (kind == KIND_END) {
			consume(s, entry_len(e));
			return overran(s) ? INFLATE_TRUNCATED : INFLATE_OK;
		}
		if (kind == KIND_INVALID)
			return invalid_or_truncated(s) ? INFLATE_TRUNCATED : INFLATE_BAD_LENGTH_CODE;
		consume(s, entry_len(e));
		unsigned len = entry_value(e) + (s.bits & ((1u << kind) - 1));
		consume(s, kind);
		e = lookup(dt, s.bits);
		kind = entry_kind(e);
		if (kind == KIND_INVALID)
			return invalid_or_truncated(s) ? INFLATE_TRUNCATED : INFLATE_BAD_DISTANCE_CODE;
		consume(s, entry_len(e));
		unsigned dist = entry_value(e) + (s.bits & ((1u << kind) - 1));
		consume(s, kind);
		if (overran(s))
			return INFLATE_TRUNCATED;
		if (dist > s.pos)
			return INFLATE_DISTANCE_TOO_FAR;
		copy_match(s.window + s.pos, dist, len);
		s.pos += len;
	}
}

inflate_status inflate_fixed(inflater &s)
{
	uint8_t lens[288];
	memset(lens, 8, 144);
	memset(lens + 144, 9, 112);
	memset(lens + 256, 7, 24);
	memset(lens + 280, 8, 8);
	huffman_table lt = {LITLEN_ROOT, 0, s.litlen_slots};
	huffman_table dt = {DIST_ROOT, 0, s.dist_slots};
	build_table(&lt, LITLEN_TABLE, lens, 288);
	memset(lens, 5, 30);
	build_table(&dt, DIST_TABLE, lens, 30);
	return inflate_codes(s, lt, dt);
}

inflate_status build_status(build_result r, inflate_status if_incomplete)
{
	if (r == TABLE_OVERSUBSCRIBED)
		return INFLATE_OVERSUBSCRIBED;
	return r == TABLE_INCOMPLETE ? if_incomplete : INFLATE_OK;
}

inflate_status read_code_lengths(inflater &s, uint8_t *lens, unsigned total)
{
	unsigned nclen = get_bits(s, 4) + 4;
	uint8_t clens[DEFLATE_CODELEN_CODES] = {};
	for (unsigned i = 0; i < nclen; ++i)
		clens[deflate_codelen_order[i]] = get_bits(s, 3);
	if (overran(s))
		return INFLATE_TRUNCATED;
	huffman_table ct = {CODELEN_ROOT, 0, s.codelen_slots};
	inflate_status st = build_status(build_table(&ct, CODELEN_TABLE, clens, DEFLATE_CODELEN_CODES),
	                                 INFLATE_ERROR_1);
	if (st != INFLATE_OK)
		return st;
	for (unsigned i = 0; i < total;) {
		refill(s);
		uint32_t e = lookup(ct, s.bits);
		if (entry_kind(e) == KIND_INVALID)
			return invalid_or_truncated(s) ? INFLATE_TRUNCATED : INFLATE_ERROR_1;
		consume(s, entry_len(e));
		if (overran(s))
			return INFLATE_TRUNCATED;
		unsigned sym = entry_value(e), repeat, value = 0;
		if (sym < 16) {
			lens[i++] = sym;
			continue;
		}
		if (sym == 16) {
			if (i == 0)
				return INFLATE_ERROR_1;
			value = lens[i - 1];
			repeat = 3 + get_bits(s, 2);
		} else if (sym == 17) {
			repeat = 3 + get_bits(s, 3);
		} else {
			repeat = 11 + get_bits(s, 7);
		}
		if (overran(s))
			return INFLATE_TRUNCATED;
		if (repeat > total - i)
			return INFLATE_ERROR_1;
		memset(lens + i, value, repeat);
		i += repeat;
	}
	return INFLATE_OK;
}

inflate_status inflate_dynamic(inflater &s)
{
	unsigned nlit = get_bits(s, 5) + 257;
	unsigned ndist = get_bits(s, 5) + 1;
	if (overran(s))
		return INFLATE_TRUNCATED;
	if (nlit > 286 || ndist > 30)
		return INFLATE_ERROR_1;
	uint8_t lens[286 + 30];
	inflate_status st = read_code_lengths(s, lens, nlit + ndist);
	if (st != INFLATE_OK)
		return st;
	huffman_table lt = {LITLEN_ROOT, 0, s.litlen_slots};
	huffman_table dt = {DIST_ROOT, 0, s.dist_slots};
	st = build_status(build_table(&lt, LITLEN_TABLE, lens, nlit), INFLATE_INCOMPLETE_LITERALS);
	if (st == INFLATE_OK)
		st = build_status(build_table(&dt, DIST_TABLE, lens + nlit, ndist), INFLATE_INCOMPLETE_DISTANCES);
	return st == INFLATE_OK ? inflate_codes(s, lt, dt) : st;
}

} // namespace

inflate_status gz_inflate(gz_input *in, int out_fd, inflate_result *result)
{
	inflater &s = state;
	s.in = in;
	s.bits = 0;
	s.count = s.pad = 0;
	s.pos = s.flushed = 0;
	s.out_fd = out_fd;
	s.crc = 0xffffffffu;
	s.size = 0;
	inflate_status st;
	bool last;
	do {
		last = get_bits(s, 1);
		unsigned type = get_bits(s, 2);
		if (overran(s))
			return INFLATE_TRUNCATED;
		if (type == 0)
			st = inflate_stored(s);
		else if (type == 1)
			st = inflate_fixed(s);
		else if (type == 2)
			st = inflate_dynamic(s);
		else
			st = INFLATE_BAD_BLOCK_TYPE;
		if (st != INFLATE_OK)
			return st;
	} while (!last);
	if (!write_out(s))
		return INFLATE_WRITE_FAILED;
	// Give back the whole bytes the bit buffer holds beyond the stream.
	in->p -= (s.count - s.pad) >> 3;
	result->crc = ~s.crc;
	result->size = s.size;
	return INFLATE_OK;
}
