// The kernel's IPv4 routing table as route and netstat -r show it.
#pragma once

// Prints the table of /proc/net/route; numeric is INET_rresolve's
// numeric-mode word, mss_columns selects "MSS Window irtt" over
// "Metric Ref Use".
void displayroutes(int numeric, int mss_columns);

struct route_line {
	char iface[64];
	unsigned dst, gateway, flags, mask; // addresses in network byte order
	int refcnt, use, metric, mss, window, irtt;
};

// One line of /proc/net/route; false when it holds fewer than 11 fields.
bool route_parse_line(const char *line, route_line *r);
// The Flags column: U (or ! for a rejecting route), then G H R D M.
void route_flag_letters(char out[8], unsigned flags);
