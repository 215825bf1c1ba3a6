// The routing table display shared by route and netstat -r.
#include "zl.h"
#include "net/inet_addr.h"
#include "net/route_table.h"

#include <arpa/inet.h>
#include <net/route.h>

// Turns the text of /proc/net/route into aligned columns. displayroutes drops the heading line and
// passes each later line that is not blank to route_parse_line. Routes that are up then go through
// address_text and route_flag_letters into small fixed buffers for printf. A line that does not
// parse ends the program.
bool route_parse_line(const char *line, route_line *r)
{
	// The width 63 leaves room in iface for the terminator. A short line may have filled some
	// fields already, so r counts only on true.
	return sscanf(line, "%63s%x%x%X%d%d%d%x%d%d%d", r->iface, &r->dst, &r->gateway, &r->flags, &r->refcnt,
		      &r->use, &r->metric, &r->mask, &r->mss, &r->window, &r->irtt) == 11;
}

void route_flag_letters(char out[8], unsigned flags)
{
	static const struct {
		unsigned flag;
		char letter;
	} letters[] = {
		{RTF_GATEWAY, 'G'}, {RTF_HOST, 'H'}, {RTF_REINSTATE, 'R'}, {RTF_DYNAMIC, 'D'}, {RTF_MODIFIED, 'M'},
	};
	// At most six letters and the terminator, 7 of the 8 bytes; flags 0x0003 give "UG".
	char *p = out;
	*p++ = (flags & RTF_REJECT) ? '!' : 'U';
	for (const auto &l : letters)
		if (flags & l.flag)
			*p++ = l.letter;
	*p = '\0';
}

namespace {

void address_text(char out[16], unsigned addr, int numeric, unsigned mask)
{
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_addr.s_addr = addr;
	INET_rresolve(out, 16, &sin, numeric, mask);
}

} // namespace

// The file is read line by line, so that columns a newer kernel may add
// at the end of a line cannot shift the next line's fields.
void displayroutes(int numeric, int mss_columns)
{
	FILE *fp = zl_xfopen("/proc/net/route", "r");
	printf("Kernel IP routing table\n"
	       "Destination     Gateway         Genmask         Flags %s Iface\n",
	       mss_columns ? "  MSS Window  irtt" : "Metric Ref    Use");
	char *line = zl_get_line_from_file(fp);
	if (!line)
		zl_error_msg_and_die("fscanf");
	free(line);
	while ((line = zl_get_chomped_line_from_file(fp))) {
		route_line r;
		if (!*zl_skip_whitespace(line)) {
			free(line);
			continue;
		}
		if (!route_parse_line(line, &r))
			zl_error_msg_and_die("fscanf");
		// r holds its own copies, so the line can go before the test that may skip the route.
		free(line);
		if (!(r.flags & RTF_UP))
			continue;
		char dst[16], gw[16], mask[16], flags[8];
		address_text(dst, r.dst, numeric | INET_DEFAULT, r.mask);
		address_text(gw, r.gateway, numeric | INET_HOST, r.mask);
		address_text(mask, r.mask, INET_NUMERIC, 0xffffffff);
		route_flag_letters(flags, r.flags);
		printf("%-16s%-16s%-16s%-6s", dst, gw, mask, flags);
		if (mss_columns)
			printf("%5d %-5d %6d %s\n", r.mss, r.window, r.irtt, r.iface);
		else
			printf("%-6d %-2d %7d %s\n", r.metric, r.refcnt, r.use, r.iface);
	}
	fclose(fp);
}
