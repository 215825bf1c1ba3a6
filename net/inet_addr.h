// IPv4 addresses to and from names, shared by ifconfig, route and netstat.
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

// Fills an IPv4 socket address (port 0) from a name: 0 for a host,
// 1 for "default" (0.0.0.0) or a network name, -1 with errno set from the
// resolver when the name is unknown. With hostfirst the host table is
// asked before the network table.
int INET_resolve(const char *name, sockaddr_in *sin, int hostfirst);

// Numeric-mode bits of INET_rresolve: any of the low twelve selects the
// dotted form; 0x8000 names address 0 "default" (else "*"); 0x4000 treats
// the address as a host even when it has no bits outside the mask.
enum {
	INET_NUMERIC = 0x0fff,
	INET_HOST = 0x4000,
	INET_DEFAULT = 0x8000,
};

// The text for an IPv4 address, cut to len bytes; 0, or -1 with errno
// EAFNOSUPPORT for another family. netmask is in network byte order.
int INET_rresolve(char *name, size_t len, const sockaddr_in *sin, int numeric, uint32_t netmask);
