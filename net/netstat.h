// Pieces of netstat that the unit tests reach directly.
#pragma once

enum {
	NETSTAT_CONNECTED = 0x01,
	NETSTAT_LISTENING = 0x02,
	NETSTAT_NUMERIC = 0x04,
	NETSTAT_TCP = 0x10,
	NETSTAT_UDP = 0x20,
	NETSTAT_RAW = 0x40,
	NETSTAT_UNIX = 0x80,
};

// The lines of /proc/net/tcp, udp and raw (kind "tcp", "udp" or "raw"),
// and of /proc/net/unix (has_inode: its header names an Inode column),
// printed when flags select them; a line that cannot be read gets the
// warning instead.
void netstat_inet_line(const char *line, const char *kind, int flags);
void netstat_unix_line(const char *line, bool has_inode, int flags);
