// Decoder of one deflate stream (RFC 1951).
#pragma once

#include <cstdint>

#include "compress/gz_input.h"

enum inflate_status {
	INFLATE_OK,
	INFLATE_ERROR_1,              // bad stored length, code counts or code lengths
	INFLATE_OVERSUBSCRIBED,       // a code with more codes than bit patterns
	INFLATE_INCOMPLETE_LITERALS,  // unused bit patterns in the literal/length code
	INFLATE_INCOMPLETE_DISTANCES, // unused bit patterns in the distance code
	INFLATE_BAD_BLOCK_TYPE,
	INFLATE_BAD_LENGTH_CODE,   // literal/length code 286, 287 or unassigned
	INFLATE_BAD_DISTANCE_CODE, // distance code 30, 31 or unassigned
	INFLATE_DISTANCE_TOO_FAR,  // before the first byte of the stream
	INFLATE_TRUNCATED,
	INFLATE_WRITE_FAILED, // reported already ("write" and the system error)
};

struct inflate_result {
	uint32_t crc;  // CRC-32 of the output
	uint32_t size; // output length modulo 2^32
};

// Decodes one stream from in to out_fd. On success the bytes read ahead
// of the stream's end are back in the input, so a trailer follows.
inflate_status gz_inflate(gz_input *in, int out_fd, inflate_result *result);
