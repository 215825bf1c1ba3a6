// TFTP packets (RFC 1350): 16-bit fields in network byte order.
#pragma once

#include "byte_order.h"

enum {
	TFTP_RRQ = 1,
	TFTP_WRQ = 2,
	TFTP_DATA = 3,
	TFTP_ACK = 4,
	TFTP_ERROR = 5,
	TFTP_BLOCK_SIZE = 512,
	TFTP_HEADER_SIZE = 4,
	TFTP_PACKET_SIZE = TFTP_HEADER_SIZE + TFTP_BLOCK_SIZE,
};
