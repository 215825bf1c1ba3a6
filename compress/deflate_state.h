// State of the deflate encoder, shared by the matcher (deflate.cpp) and
// the block writer (deflate_trees.cpp). Sizes and parameters are those
// of maximum compression; they fix the compressed bit stream.
#pragma once

#include <cstdint>

#include "compress/deflate_codes.h"

enum {
	WSIZE = DEFLATE_WSIZE,
	WMASK = WSIZE - 1,
	HASH_BITS = 13,
	HASH_SIZE = 1 << HASH_BITS,
	HASH_MASK = HASH_SIZE - 1,
	H_SHIFT = 5, // (HASH_BITS + MIN_MATCH - 1) / MIN_MATCH
	MIN_LOOKAHEAD = DEFLATE_MAX_MATCH + DEFLATE_MIN_MATCH + 1,
	MAX_DIST = WSIZE - MIN_LOOKAHEAD,
	MAX_CHAIN = 4096,
	GOOD_MATCH = 32, // a previous match this long quarters the chain
	NICE_MATCH = DEFLATE_MAX_MATCH,
	MAX_LAZY = DEFLATE_MAX_MATCH,
	TOO_FAR = 4096,
	// The match compare may look up to MAX_MATCH + 1 bytes past the
	// last position, past the data near the end of the input.
	WINDOW_SPARE = 2 * DEFLATE_MAX_MATCH,
	LIT_BUFSIZE = 0x2000,
	DIST_BUFSIZE = LIT_BUFSIZE,
	OUTBUF_SIZE = 8192,

	L_CODES = DEFLATE_LITERALS + 1 + DEFLATE_LENGTH_CODES, // 286
	D_CODES = DEFLATE_DIST_CODES,
	BL_CODES = DEFLATE_CODELEN_CODES,
	HEAP_SIZE = 2 * L_CODES + 1,
	MAX_BL_BITS = 7,
	REP_3_6 = 16,
	REPZ_3_10 = 17,
	REPZ_11_138 = 18,
};

struct ct_data {
	uint16_t freq, code; // frequency while counting, then the code
	uint16_t dad, len;   // parent while building, then the code length
};

struct tree_desc {
	ct_data *dyn_tree;
	const ct_data *static_tree; // null for the code-length tree
	const uint8_t *extra_bits;
	int extra_base;
	int elems;
	int max_length;
	int max_code; // largest code with a non-zero frequency
};

struct deflate_state {
	// input
	int in_fd;
	const char *in_name;
	uint32_t crc, isize;
	unsigned char *window; // 2 * WSIZE + WINDOW_SPARE
	uint16_t *prev;        // WSIZE
	uint16_t *head;        // HASH_SIZE
	unsigned strstart, lookahead, match_start, prev_length, ins_h;
	long block_start; // may go below 0 when the window slides
	bool eofile;

	// the current block
	unsigned char *l_buf; // literal or match length - 3
	uint16_t *d_buf;      // match distance - 1
	unsigned char *flag_buf;
	unsigned last_lit, last_dist, last_flags;
	unsigned char flags, flag_bit;

	// trees
	ct_data dyn_ltree[HEAP_SIZE];
	ct_data dyn_dtree[2 * D_CODES + 1];
	ct_data static_ltree[L_CODES + 2];
	ct_data static_dtree[D_CODES];
	ct_data bl_tree[2 * BL_CODES + 1];
	tree_desc l_desc, d_desc, bl_desc;
	uint16_t bl_count[DEFLATE_MAX_BITS + 1];
	int heap[HEAP_SIZE];
	int heap_len, heap_max;
	uint8_t depth[HEAP_SIZE];
	uint8_t length_code[256]; // match length - 3 -> length code
	uint8_t dist_code[512];   // see d_code()
	int base_length[DEFLATE_LENGTH_CODES];
	int base_dist[D_CODES];
	unsigned long opt_len, static_len; // bits of the block with dynamic, static codes
	bool trees_ready;

	// output
	int out_fd;
	unsigned char *outbuf;
	unsigned outcnt;
	uint64_t bi_buf; // bits not yet output, lowest first
	unsigned bi_valid;
};

// deflate_trees.cpp
void ct_init(deflate_state &s);
void init_block(deflate_state &s);
bool ct_tally(deflate_state &s, unsigned dist, unsigned lc);
void flush_block(deflate_state &s, const unsigned char *buf, unsigned long stored_len, bool eof);
void put_byte(deflate_state &s, unsigned char c);
void flush_outbuf(deflate_state &s);
