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

// The codes of an error packet; 8 comes from option negotiation (RFC 2347).
enum {
	TFTP_ERR_UNDEFINED = 0,
	TFTP_ERR_NOT_FOUND = 1,
	TFTP_ERR_ACCESS = 2,
	TFTP_ERR_DISK_FULL = 3,
	TFTP_ERR_ILLEGAL_OP = 4,
	TFTP_ERR_UNKNOWN_ID = 5,
	TFTP_ERR_EXISTS = 6,
	TFTP_ERR_NO_USER = 7,
	TFTP_ERR_OPTIONS = 8,
};
