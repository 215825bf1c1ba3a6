// Deflate encoder, blocks: the symbol counts of a block, Huffman trees
// built from them with lengths limited to 15 (7 for the code-length
// code), the choice of a stored, fixed-code or dynamic-code block, and
// the bit output.
// Speed over size: the hot loops of the codec.
#pragma GCC optimize("O2")
#include "compress/deflate_state.h"
#include "zl.h"

namespace {

const uint8_t extra_blbits[BL_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

inline unsigned d_code(const deflate_state &s, unsigned dist)
{
	return dist < 256 ? s.dist_code[dist] : s.dist_code[256 + (dist >> 7)];
}

unsigned bi_reverse(unsigned code, int len)
{
	unsigned res = 0;
	do {
		res |= code & 1;
		code >>= 1;
		res <<= 1;
	} while (--len > 0);
	return res >> 1;
}

void send_bits(deflate_state &s, unsigned value, unsigned length)
{
	s.bi_buf |= (uint64_t)value << s.bi_valid;
	s.bi_valid += length;
	if (s.bi_valid >= 32) {
		for (int i = 0; i < 4; ++i) {
			put_byte(s, s.bi_buf & 0xff);
			s.bi_buf >>= 8;
		}
		s.bi_valid -= 32;
	}
}

inline void send_code(deflate_state &s, unsigned c, const ct_data *tree) { send_bits(s, tree[c].code, tree[c].len); }

// Outputs the bits still held, up to the next byte boundary.
void bi_windup(deflate_state &s)
{
	while (s.bi_valid > 0) {
		put_byte(s, s.bi_buf & 0xff);
		s.bi_buf >>= 8;
		s.bi_valid = s.bi_valid > 8 ? s.bi_valid - 8 : 0;
	}
	s.bi_buf = 0;
}

// Codes from lengths, canonically (bl_count holds the length counts).
void gen_codes(deflate_state &s, ct_data *tree, int max_code)
{
	uint16_t next_code[DEFLATE_MAX_BITS + 1];
	unsigned code = 0;
	for (int bits = 1; bits <= DEFLATE_MAX_BITS; ++bits) {
		code = (code + s.bl_count[bits - 1]) << 1;
		next_code[bits] = code;
	}
	for (int n = 0; n <= max_code; ++n) {
		int len = tree[n].len;
		if (len)
			tree[n].code = bi_reverse(next_code[len]++, len);
	}
}

// Orders by frequency, equal frequencies by the smaller subtree depth.
inline bool smaller(const deflate_state &s, const ct_data *tree, int n, int m)
{
	return tree[n].freq < tree[m].freq || (tree[n].freq == tree[m].freq && s.depth[n] <= s.depth[m]);
}

void pqdownheap(deflate_state &s, const ct_data *tree, int k)
{
	int v = s.heap[k];
	int j = k << 1;
	while (j <= s.heap_len) {
		if (j < s.heap_len && smaller(s, tree, s.heap[j + 1], s.heap[j]))
			j++;
		if (smaller(s, tree, v, s.heap[j]))
			break;
		s.heap[k] = s.heap[j];
		k = j;
		j <<= 1;
	}
	s.heap[k] = v;
}

// Code lengths from the tree (heap[heap_max..] in order of decreasing
// frequency), limited to max_length; counts the block's bit sizes.
void gen_bitlen(deflate_state &s, tree_desc &desc)
{
	ct_data *tree = desc.dyn_tree;
	const ct_data *stree = desc.static_tree;
	int overflow = 0;
	for (int bits = 0; bits <= DEFLATE_MAX_BITS; ++bits)
		s.bl_count[bits] = 0;
	tree[s.heap[s.heap_max]].len = 0; // the root
	int h;
	for (h = s.heap_max + 1; h < HEAP_SIZE; ++h) {
		int n = s.heap[h];
		int bits = tree[tree[n].dad].len + 1;
		if (bits > desc.max_length) {
			bits = desc.max_length;
			overflow++;
		}
		tree[n].len = bits;
		if (n > desc.max_code)
			continue; // not a leaf
		s.bl_count[bits]++;
		int xbits = n >= desc.extra_base ? desc.extra_bits[n - desc.extra_base] : 0;
		unsigned long f = tree[n].freq;
		s.opt_len += f * (bits + xbits);
		if (stree)
			s.static_len += f * (stree[n].len + xbits);
	}
	if (overflow == 0)
		return;
	// Move leaves down from the deepest usable level until the counts fit.
	do {
		int bits = desc.max_length - 1;
		while (s.bl_count[bits] == 0)
			bits--;
		s.bl_count[bits]--;
		s.bl_count[bits + 1] += 2;
		s.bl_count[desc.max_length]--;
		overflow -= 2;
	} while (overflow > 0);
	// Hand the lengths out again, longest to the least frequent.
	for (int bits = desc.max_length; bits != 0; bits--) {
		int n = s.bl_count[bits];
		while (n != 0) {
			int m = s.heap[--h];
			if (m > desc.max_code)
				continue;
			if (tree[m].len != (unsigned)bits) {
				s.opt_len += ((long)bits - (long)tree[m].len) * (long)tree[m].freq;
				tree[m].len = bits;
			}
			n--;
		}
	}
}

void build_tree(deflate_state &s, tree_desc &desc)
{
	ct_data *tree = desc.dyn_tree;
	const ct_data *stree = desc.static_tree;
	int max_code = -1;
	int node = desc.elems;
	s.heap_len = 0;
	s.heap_max = HEAP_SIZE;
	for (int n = 0; n < desc.elems; ++n) {
		if (tree[n].freq != 0) {
			s.heap[++s.heap_len] = max_code = n;
			s.depth[n] = 0;
		} else {
			tree[n].len = 0;
		}
	}
	// At least two codes, so that every code has a bit.
	while (s.heap_len < 2) {
		int added = s.heap[++s.heap_len] = max_code < 2 ? ++max_code : 0;
		tree[added].freq = 1;
		s.depth[added] = 0;
		s.opt_len--;
		if (stree)
			s.static_len -= stree[added].len;
	}
	desc.max_code = max_code;
	for (int n = s.heap_len / 2; n >= 1; n--)
		pqdownheap(s, tree, n);
	do {
		int n = s.heap[1];
		s.heap[1] = s.heap[s.heap_len--];
		pqdownheap(s, tree, 1);
		int m = s.heap[1];
		s.heap[--s.heap_max] = n;
		s.heap[--s.heap_max] = m;
		tree[node].freq = tree[n].freq + tree[m].freq;
		s.depth[node] = (s.depth[n] >= s.depth[m] ? s.depth[n] : s.depth[m]) + 1;
		tree[n].dad = tree[m].dad = node;
		s.heap[1] = node++;
		pqdownheap(s, tree, 1);
	} while (s.heap_len >= 2);
	s.heap[--s.heap_max] = s.heap[1];
	gen_bitlen(s, desc);
	gen_codes(s, tree, max_code);
}

// How long the next run of equal lengths may be and must be to take a
// repeat code: zeros up to 138; a length repeating the one before up to
// 6 more; a new length is sent once, then up to 6 repeats.
void run_limits(int curlen, int nextlen, int &max_count, int &min_count)
{
	if (nextlen == 0)
		max_count = 138, min_count = 3;
	else if (curlen == nextlen)
		max_count = 6, min_count = 3;
	else
		max_count = 7, min_count = 4;
}

// Counts the code-length symbols that will send the tree's lengths.
void scan_tree(deflate_state &s, ct_data *tree, int max_code)
{
	int prevlen = -1, nextlen = tree[0].len, count = 0;
	int max_count, min_count;
	run_limits(-1, nextlen, max_count, min_count);
	tree[max_code + 1].len = 0xffff; // guard
	for (int n = 0; n <= max_code; ++n) {
		int curlen = nextlen;
		nextlen = tree[n + 1].len;
		if (++count < max_count && curlen == nextlen)
			continue;
		if (count < min_count)
			s.bl_tree[curlen].freq += count;
		else if (curlen != 0) {
			if (curlen != prevlen)
				s.bl_tree[curlen].freq++;
			s.bl_tree[REP_3_6].freq++;
		} else if (count <= 10)
			s.bl_tree[REPZ_3_10].freq++;
		else
			s.bl_tree[REPZ_11_138].freq++;
		count = 0;
		prevlen = curlen;
		run_limits(curlen, nextlen, max_count, min_count);
	}
}

// Sends the tree's lengths with the code-length code (guard set by scan_tree).
void send_tree(deflate_state &s, const ct_data *tree, int max_code)
{
	int prevlen = -1, nextlen = tree[0].len, count = 0;
	int max_count, min_count;
	run_limits(-1, nextlen, max_count, min_count);
	for (int n = 0; n <= max_code; ++n) {
		int curlen = nextlen;
		nextlen = tree[n + 1].len;
		if (++count < max_count && curlen == nextlen)
			continue;
		if (count < min_count) {
			do
				send_code(s, curlen, s.bl_tree);
			while (--count != 0);
		} else if (curlen != 0) {
			if (curlen != prevlen) {
				send_code(s, curlen, s.bl_tree);
				count--;
			}
			send_code(s, REP_3_6, s.bl_tree);
			send_bits(s, count - 3, 2);
		} else if (count <= 10) {
			send_code(s, REPZ_3_10, s.bl_tree);
			send_bits(s, count - 3, 3);
		} else {
			send_code(s, REPZ_11_138, s.bl_tree);
			send_bits(s, count - 11, 7);
		}
		count = 0;
		prevlen = curlen;
		run_limits(curlen, nextlen, max_count, min_count);
	}
}

// The code-length tree; returns the index in send order of the last
// length sent (at least 3: four lengths).
int build_bl_tree(deflate_state &s)
{
	scan_tree(s, s.dyn_ltree, s.l_desc.max_code);
	scan_tree(s, s.dyn_dtree, s.d_desc.max_code);
	build_tree(s, s.bl_desc);
	int max_blindex;
	for (max_blindex = BL_CODES - 1; max_blindex >= 3; max_blindex--)
		if (s.bl_tree[deflate_codelen_order[max_blindex]].len != 0)
			break;
	s.opt_len += 3 * (max_blindex + 1) + 5 + 5 + 4;
	return max_blindex;
}

void send_all_trees(deflate_state &s, int lcodes, int dcodes, int blcodes)
{
	send_bits(s, lcodes - 257, 5);
	send_bits(s, dcodes - 1, 5);
	send_bits(s, blcodes - 4, 4);
	for (int rank = 0; rank < blcodes; ++rank)
		send_bits(s, s.bl_tree[deflate_codelen_order[rank]].len, 3);
	send_tree(s, s.dyn_ltree, lcodes - 1);
	send_tree(s, s.dyn_dtree, dcodes - 1);
}

void compress_block(deflate_state &s, const ct_data *ltree, const ct_data *dtree)
{
	unsigned lx = 0, dx = 0, fx = 0;
	unsigned char flag = 0;
	if (s.last_lit != 0) {
		do {
			if ((lx & 7) == 0)
				flag = s.flag_buf[fx++];
			unsigned lc = s.l_buf[lx++];
			if ((flag & 1) == 0) {
				send_code(s, lc, ltree);
			} else {
				unsigned code = s.length_code[lc];
				send_code(s, code + DEFLATE_LITERALS + 1, ltree);
				unsigned extra = deflate_length_extra[code];
				if (extra)
					send_bits(s, lc - s.base_length[code], extra);
				unsigned dist = s.d_buf[dx++];
				code = d_code(s, dist);
				send_code(s, code, dtree);
				extra = deflate_dist_extra[code];
				if (extra)
					send_bits(s, dist - s.base_dist[code], extra);
			}
			flag >>= 1;
		} while (lx < s.last_lit);
	}
	send_code(s, DEFLATE_END_BLOCK, ltree);
}

void copy_block(deflate_state &s, const unsigned char *buf, unsigned len)
{
	bi_windup(s);
	put_byte(s, len & 0xff);
	put_byte(s, len >> 8);
	put_byte(s, ~len & 0xff);
	put_byte(s, (~len >> 8) & 0xff);
	while (len--)
		put_byte(s, *buf++);
}

} // namespace

void put_byte(deflate_state &s, unsigned char c)
{
	s.outbuf[s.outcnt++] = c;
	if (s.outcnt == OUTBUF_SIZE)
		flush_outbuf(s);
}

void flush_outbuf(deflate_state &s)
{
	if (s.outcnt == 0)
		return;
	if (zl_full_write(s.out_fd, s.outbuf, s.outcnt) < (ssize_t)s.outcnt) {
		int saved = errno;
		fputc('\n', stderr);
		errno = saved;
		zl_perror_nomsg();
		exit(1);
	}
	s.outcnt = 0;
}

void init_block(deflate_state &s)
{
	for (int n = 0; n < L_CODES; ++n)
		s.dyn_ltree[n].freq = 0;
	for (int n = 0; n < D_CODES; ++n)
		s.dyn_dtree[n].freq = 0;
	for (int n = 0; n < BL_CODES; ++n)
		s.bl_tree[n].freq = 0;
	s.dyn_ltree[DEFLATE_END_BLOCK].freq = 1;
	s.opt_len = s.static_len = 0;
	s.last_lit = s.last_dist = s.last_flags = 0;
	s.flags = 0;
	s.flag_bit = 1;
}

void ct_init(deflate_state &s)
{
	if (!s.trees_ready) {
		s.l_desc = {s.dyn_ltree, s.static_ltree, deflate_length_extra, DEFLATE_LITERALS + 1, L_CODES,
		            DEFLATE_MAX_BITS, 0};
		s.d_desc = {s.dyn_dtree, s.static_dtree, deflate_dist_extra, 0, D_CODES, DEFLATE_MAX_BITS, 0};
		s.bl_desc = {s.bl_tree, nullptr, extra_blbits, 0, BL_CODES, MAX_BL_BITS, 0};
		int length = 0, code;
		for (code = 0; code < DEFLATE_LENGTH_CODES - 1; ++code) {
			s.base_length[code] = length;
			for (int n = 0; n < (1 << deflate_length_extra[code]); ++n)
				s.length_code[length++] = code;
		}
		// length 258 has a code of its own
		s.length_code[length - 1] = code;
		int dist = 0;
		for (code = 0; code < 16; ++code) {
			s.base_dist[code] = dist;
			for (int n = 0; n < (1 << deflate_dist_extra[code]); ++n)
				s.dist_code[dist++] = code;
		}
		dist >>= 7; // from now on, all distances are divided by 128
		for (; code < D_CODES; ++code) {
			s.base_dist[code] = dist << 7;
			for (int n = 0; n < (1 << (deflate_dist_extra[code] - 7)); ++n)
				s.dist_code[256 + dist++] = code;
		}
		for (int bits = 0; bits <= DEFLATE_MAX_BITS; ++bits)
			s.bl_count[bits] = 0;
		int n = 0;
		for (; n <= 143; ++n, s.bl_count[8]++)
			s.static_ltree[n].len = 8;
		for (; n <= 255; ++n, s.bl_count[9]++)
			s.static_ltree[n].len = 9;
		for (; n <= 279; ++n, s.bl_count[7]++)
			s.static_ltree[n].len = 7;
		for (; n <= 287; ++n, s.bl_count[8]++)
			s.static_ltree[n].len = 8;
		gen_codes(s, s.static_ltree, L_CODES + 1);
		for (n = 0; n < D_CODES; ++n) {
			s.static_dtree[n].len = 5;
			s.static_dtree[n].code = bi_reverse(n, 5);
		}
		s.trees_ready = true;
	}
	init_block(s);
}

bool ct_tally(deflate_state &s, unsigned dist, unsigned lc)
{
	s.l_buf[s.last_lit++] = lc;
	if (dist == 0) {
		s.dyn_ltree[lc].freq++;
	} else {
		dist--; // distance - 1
		s.dyn_ltree[s.length_code[lc] + DEFLATE_LITERALS + 1].freq++;
		s.dyn_dtree[d_code(s, dist)].freq++;
		s.d_buf[s.last_dist++] = dist;
		s.flags |= s.flag_bit;
	}
	s.flag_bit <<= 1;
	if ((s.last_lit & 7) == 0) {
		s.flag_buf[s.last_flags++] = s.flags;
		s.flags = 0;
		s.flag_bit = 1;
	}
	// End the block early when it is mostly literals and compresses well.
	if ((s.last_lit & 0xfff) == 0) {
		unsigned long out_length = (unsigned long)s.last_lit * 8;
		unsigned long in_length = (unsigned long)((long)s.strstart - s.block_start);
		for (int dcode = 0; dcode < D_CODES; ++dcode)
			out_length += (unsigned long)s.dyn_dtree[dcode].freq * (5 + deflate_dist_extra[dcode]);
		out_length >>= 3;
		if (s.last_dist < s.last_lit / 2 && out_length < in_length / 2)
			return true;
	}
	return s.last_lit == LIT_BUFSIZE - 1 || s.last_dist == DIST_BUFSIZE;
}

void flush_block(deflate_state &s, const unsigned char *buf, unsigned long stored_len, bool eof)
{
	s.flag_buf[s.last_flags] = s.flags;
	build_tree(s, s.l_desc);
	build_tree(s, s.d_desc);
	int max_blindex = build_bl_tree(s);
	unsigned long opt_lenb = (s.opt_len + 3 + 7) >> 3;
	unsigned long static_lenb = (s.static_len + 3 + 7) >> 3;
	if (static_lenb <= opt_lenb)
		opt_lenb = static_lenb;
	if (stored_len + 4 <= opt_lenb && buf) {
		send_bits(s, eof, 3); // stored
		copy_block(s, buf, stored_len);
	} else if (static_lenb == opt_lenb) {
		send_bits(s, (1 << 1) + eof, 3);
		compress_block(s, s.static_ltree, s.static_dtree);
	} else {
		send_bits(s, (2 << 1) + eof, 3);
		send_all_trees(s, s.l_desc.max_code + 1, s.d_desc.max_code + 1, max_blindex + 1);
		compress_block(s, s.dyn_ltree, s.dyn_dtree);
	}
	init_block(s);
	if (eof)
		bi_windup(s);
}
