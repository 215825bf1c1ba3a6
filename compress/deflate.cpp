// Deflate encoder, matching: a 64 KiB window of input, hash chains of
// three-byte strings, and lazy evaluation (a match is taken only when
// the next position does not start a longer one).
// Speed over size: the hot loops of the codec.
#pragma GCC optimize("O2")
#include "compress/deflate.h"

#include "compress/crc32.h"
#include "compress/deflate_state.h"
#include "compress/gzip_member.h"
#include "zl.h"

namespace {

deflate_state *state;

deflate_state &allocate_state()
{
	if (!state) {
		state = (deflate_state *)xcalloc(1, sizeof(deflate_state));
		state->window = (unsigned char *)xcalloc(2 * WSIZE + WINDOW_SPARE, 1);
		state->prev = (uint16_t *)xcalloc(WSIZE, sizeof(uint16_t));
		state->head = (uint16_t *)xcalloc(HASH_SIZE, sizeof(uint16_t));
		state->l_buf = (unsigned char *)xcalloc(LIT_BUFSIZE + 64, 1);
		state->d_buf = (uint16_t *)xcalloc(DIST_BUFSIZE, sizeof(uint16_t));
		state->flag_buf = (unsigned char *)xcalloc(LIT_BUFSIZE / 8 + 1, 1);
		state->outbuf = (unsigned char *)xcalloc(OUTBUF_SIZE + 2048, 1);
	}
	return *state;
}

// Reads until size bytes or the end of input; a read error ends the
// program (never taken for the end of input: the input file would go).
unsigned read_buf(deflate_state &s, unsigned char *buf, unsigned size)
{
	ssize_t n = zl_full_read(s.in_fd, buf, size);
	if (n < 0)
		zl_perror_msg_and_die("%s", s.in_name);
	unsigned done = (unsigned)n;
	s.crc = gz_crc32_update(s.crc, buf, done);
	s.isize += done;
	return done;
}

inline void update_hash(unsigned &h, unsigned char c) { h = ((h << H_SHIFT) ^ c) & HASH_MASK; }

// Puts the string at pos into its chain; returns the previous chain head.
inline unsigned insert_string(deflate_state &s, unsigned pos)
{
	update_hash(s.ins_h, s.window[pos + DEFLATE_MIN_MATCH - 1]);
	unsigned head = s.head[s.ins_h];
	s.prev[pos & WMASK] = head;
	s.head[s.ins_h] = pos;
	return head;
}

// Moves the upper half down once the position is deep in it, then reads.
void fill_window(deflate_state &s)
{
	unsigned more = 2 * WSIZE - s.lookahead - s.strstart;
	if (s.strstart >= WSIZE + MAX_DIST) {
		memcpy(s.window, s.window + WSIZE, WSIZE);
		s.match_start -= WSIZE;
		s.strstart -= WSIZE;
		s.block_start -= WSIZE;
		for (unsigned n = 0; n < HASH_SIZE; ++n)
			s.head[n] = s.head[n] >= WSIZE ? s.head[n] - WSIZE : 0;
		for (unsigned n = 0; n < WSIZE; ++n)
			s.prev[n] = s.prev[n] >= WSIZE ? s.prev[n] - WSIZE : 0;
		more += WSIZE;
	}
	if (!s.eofile) {
		unsigned n = read_buf(s, s.window + s.strstart + s.lookahead, more);
		if (n == 0)
			s.eofile = true;
		else
			s.lookahead += n;
	}
}

typedef size_t word_t;

inline word_t load_word(const unsigned char *p)
{
	word_t w;
	memcpy(&w, p, sizeof(w));
	return w;
}

// Offset of the first differing byte of two words known to differ.
inline unsigned first_difference(word_t x)
{
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	return (sizeof(word_t) == 8 ? __builtin_clzll(x) : __builtin_clz(x)) >> 3;
#else
	return (sizeof(word_t) == 8 ? __builtin_ctzll(x) : __builtin_ctz(x)) >> 3;
#endif
}

// Length of the common run of scan and match, bytes 0-2 taken as equal
// (the first two are tested, the third follows from the equal hash):
// the first difference in bytes 3 to 258, or 258. A word at a time.
inline unsigned match_length(const unsigned char *scan, const unsigned char *match)
{
	unsigned off = 3;
	while (off <= DEFLATE_MAX_MATCH) {
		word_t x = load_word(scan + off) ^ load_word(match + off);
		if (x) {
			off += first_difference(x);
			return off < DEFLATE_MAX_MATCH ? off : (unsigned)DEFLATE_MAX_MATCH;
		}
		off += sizeof(word_t);
	}
	return DEFLATE_MAX_MATCH;
}

inline uint16_t load16(const unsigned char *p)
{
	uint16_t v;
	memcpy(&v, p, 2);
	return v;
}

// The longest match along the chain from cur_match that is longer than
// prev_length; sets match_start when it finds one. A candidate must first
// agree on the two bytes ending the best match so far and on the first two.
unsigned longest_match(deflate_state &s, unsigned cur_match)
{
	unsigned chain_length = MAX_CHAIN;
	const unsigned char *window = s.window;
	const uint16_t *prev = s.prev;
	const unsigned char *scan = window + s.strstart;
	unsigned best_len = s.prev_length;
	unsigned limit = s.strstart > MAX_DIST ? s.strstart - MAX_DIST : 0;
	uint16_t scan_start = load16(scan);
	uint16_t scan_end = load16(scan + best_len - 1);
	if (s.prev_length >= GOOD_MATCH)
		chain_length >>= 2;
	for (;;) {
		const unsigned char *match = window + cur_match;
		if (load16(match + best_len - 1) == scan_end && load16(match) == scan_start) {
			unsigned len = match_length(scan, match);
			if (len > best_len) {
				s.match_start = cur_match;
				best_len = len;
				if (len >= NICE_MATCH)
					break;
				scan_end = load16(scan + best_len - 1);
			}
		}
		cur_match = prev[cur_match & WMASK];
		if (cur_match <= limit || --chain_length == 0)
			break;
	}
	return best_len;
}

void flush_current_block(deflate_state &s, bool eof)
{
	const unsigned char *buf = s.block_start >= 0 ? s.window + s.block_start : nullptr;
	flush_block(s, buf, (unsigned long)((long)s.strstart - s.block_start), eof);
	s.block_start = s.strstart;
}

void lm_init(deflate_state &s)
{
	memset(s.head, 0, HASH_SIZE * sizeof(uint16_t));
	memset(s.window, 0, 2 * WSIZE + WINDOW_SPARE);
	s.strstart = 0;
	s.block_start = 0;
	s.match_start = 0;
	s.prev_length = DEFLATE_MIN_MATCH - 1;
	s.eofile = false;
	s.lookahead = read_buf(s, s.window, 2 * WSIZE);
	if (s.lookahead == 0) {
		s.eofile = true;
		return;
	}
	while (s.lookahead < MIN_LOOKAHEAD && !s.eofile)
		fill_window(s);
	s.ins_h = 0;
	for (unsigned j = 0; j < DEFLATE_MIN_MATCH - 1; ++j)
		update_hash(s.ins_h, s.window[j]);
}

void deflate_stream(deflate_state &s)
{
	unsigned match_len = DEFLATE_MIN_MATCH - 1;
	bool match_available = false;
	while (s.lookahead != 0) {
		unsigned hash_head = insert_string(s, s.strstart);
		s.prev_length = match_len;
		unsigned prev_match = s.match_start;
		match_len = DEFLATE_MIN_MATCH - 1;
		if (hash_head != 0 && s.prev_length < MAX_LAZY && s.strstart - hash_head <= MAX_DIST) {
			match_len = longest_match(s, hash_head);
			if (match_len > s.lookahead)
				match_len = s.lookahead;
			if (match_len == DEFLATE_MIN_MATCH && s.strstart - s.match_start > TOO_FAR)
				match_len--;
		}
		if (s.prev_length >= DEFLATE_MIN_MATCH && match_len <= s.prev_length) {
			bool flush = ct_tally(s, s.strstart - 1 - prev_match, s.prev_length - DEFLATE_MIN_MATCH);
			s.lookahead -= s.prev_length - 1;
			for (unsigned n = s.prev_length - 2; n; --n)
				insert_string(s, ++s.strstart);
			match_available = false;
			match_len = DEFLATE_MIN_MATCH - 1;
			s.strstart++;
			if (flush)
				flush_current_block(s, false);
		} else if (match_available) {
			if (ct_tally(s, 0, s.window[s.strstart - 1]))
				flush_current_block(s, false);
			s.strstart++;
			s.lookahead--;
		} else {
			match_available = true;
			s.strstart++;
			s.lookahead--;
		}
		while (s.lookahead < MIN_LOOKAHEAD && !s.eofile)
			fill_window(s);
	}
	if (match_available)
		ct_tally(s, 0, s.window[s.strstart - 1]);
	flush_block(s, s.block_start >= 0 ? s.window + s.block_start : nullptr,
	            (unsigned long)((long)s.strstart - s.block_start), true);
}

} // namespace

void gz_zip(int in_fd, int out_fd, uint32_t mtime, const char *name)
{
	deflate_state &s = allocate_state();
	s.in_fd = in_fd;
	s.in_name = name;
	s.out_fd = out_fd;
	s.crc = 0xffffffffu;
	s.isize = 0;
	s.outcnt = 0;
	s.bi_buf = 0;
	s.bi_valid = 0;
	ct_init(s);

	unsigned char header[GZIP_HEADER_SIZE];
	gz_put_header(header, mtime);
	for (unsigned char c : header)
		put_byte(s, c);
	lm_init(s);
	deflate_stream(s);
	unsigned char trailer[GZIP_TRAILER_SIZE];
	gz_put_trailer(trailer, ~s.crc, s.isize);
	for (unsigned char c : trailer)
		put_byte(s, c);
	flush_outbuf(s);
}
