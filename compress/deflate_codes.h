// The length and distance codes of the deflate format (RFC 1951),
// shared by the encoder and the decoder.
#pragma once

#include <cstdint>

enum {
	DEFLATE_LITERALS = 256,
	DEFLATE_END_BLOCK = 256,
	DEFLATE_LENGTH_CODES = 29,
	DEFLATE_DIST_CODES = 30,
	DEFLATE_CODELEN_CODES = 19,
	DEFLATE_MIN_MATCH = 3,
	DEFLATE_MAX_MATCH = 258,
	DEFLATE_MAX_BITS = 15,
	DEFLATE_WSIZE = 32768,
};

// Length codes 257-285: the smallest length and the number of extra bits.
inline constexpr uint16_t deflate_length_base[DEFLATE_LENGTH_CODES] = {
	3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
	35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr uint8_t deflate_length_extra[DEFLATE_LENGTH_CODES] = {
	0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// Distance codes 0-29: the smallest distance and the number of extra bits.
inline constexpr uint16_t deflate_dist_base[DEFLATE_DIST_CODES] = {
	1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769,
	1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr uint8_t deflate_dist_extra[DEFLATE_DIST_CODES] = {
	0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The order in which a dynamic block sends the code-length code lengths.
inline constexpr uint8_t deflate_codelen_order[DEFLATE_CODELEN_CODES] = {
	16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
