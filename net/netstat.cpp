// netstat: TCP, UDP, raw and Unix sockets from /proc/net, or the routing
// table.
#include "zl.h"
#include "net/inet_addr.h"
#include "net/netstat.h"
#include "net/route_table.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace {

// Turns the option letters into one set of flag bits, then either prints the routing table and
// exits or walks the socket tables under /proc/net. A table's header is only checked for an Inode
// column; the lines after it go one by one to the IPv4 or the Unix printer, which parses the line,
// applies the listening/connected choice and prints a row. The printers keep nothing between
// lines, so each can be called on a single line alone. The array below is indexed by the kernel's
// TCP state number, so its order must not change.
const char *const tcp_states[] = {
	"",          "ESTABLISHED", "SYN_SENT", "SYN_RECV",   "FIN_WAIT1", "FIN_WAIT2",
	"TIME_WAIT", "CLOSE",       "CLOSE_WAIT", "LAST_ACK", "LISTEN",    "CLOSING",
};

enum { INET_TEXT = 23 }; // address, ':' and port

// "address:port" in at most INET_TEXT characters; the address gives way.
void address_and_port(char out[INET_TEXT + 1], unsigned addr, unsigned port, const char *kind,
                             int flags)
{
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_addr.s_addr = addr;
	char host[128];
	INET_rresolve(host, sizeof(host), &sin, INET_HOST | ((flags & NETSTAT_NUMERIC) ? INET_NUMERIC : 0),
		      0xffffffff);
	char port_text[32];
	const servent *service = nullptr;
	if (port == 0)
		strcpy(port_text, "*");
	else if (!(flags & NETSTAT_NUMERIC) && (service = getservbyport(htons(port), kind)))
		safe_strncpy(port_text, service->s_name, sizeof(port_text));
	else
		sprintf(port_text, "%u", port);
	size_t port_len = strlen(port_text);
	// The port is fitted first and the address gets the rest of the 22 characters: with port
	// "5000" it may take 18, and 18 + 1 + 4 fills the 23 exactly.
	if (port_len > INET_TEXT - 1)
		port_len = INET_TEXT - 1;
	size_t host_len = strlen(host);
	if (host_len > INET_TEXT - 1 - port_len)
		host_len = INET_TEXT - 1 - port_len;
	memcpy(out, host, host_len);
	out[host_len] = ':';
	memcpy(out + host_len + 1, port_text, port_len);
	out[host_len + 1 + port_len] = '\0';
}

const char *unix_type_name(unsigned type)
{
	switch (type) {
	case SOCK_DGRAM:
		return "DGRAM";
	case SOCK_STREAM:
		return "STREAM";
	case SOCK_RAW:
		return "RAW";
	case SOCK_RDM:
		return "RDM";
	case SOCK_SEQPACKET:
		return "SEQPACKET";
	}
	return "UNKNOWN";
}

enum { UNIX_ACCEPTING = 0x10000, UNIX_WAITDATA = 0x20000, UNIX_NOSPACE = 0x40000 };

const char *unix_state_name(unsigned state, unsigned long flags)
{
	static const char *const names[] = {"FREE", "", "CONNECTING", "CONNECTED", "DISCONNECTING"};
	// State 1 is an unconnected socket: with the accepting flag it is a listener, without it the
	// empty entry of names is shown.
	if (state == 1 && (flags & UNIX_ACCEPTING))
		return "LISTENING";
	return state < sizeof(names) / sizeof(names[0]) ? names[state] : "UNKNOWN";
}

// A null kind selects the Unix line format; otherwise kind is also the protocol name for the
// service lookup.
struct socket_file {
	const char *path;
	const char *kind;
	const char *family_text;
	int selection;
};

// The Unix entry must stay at index 3, where netstat_main picks it directly; the loop there skips
// it by its null kind.
const socket_file socket_files[] = {
	{"/proc/net/tcp", "tcp", "AF INET (tcp)", NETSTAT_TCP},
	{"/proc/net/udp", "udp", "AF INET (udp)", NETSTAT_UDP},
	{"/proc/net/raw", "raw", "AF INET (raw)", NETSTAT_RAW},
	{"/proc/net/unix", nullptr, "AF UNIX", NETSTAT_UNIX},
};

// Lines of at most 8192 bytes; the first is the header.
void read_socket_file(const socket_file *f, int flags)
{
	FILE *fp = fopen(f->path, "r");
	if (!fp) {
		// A missing file means the kernel lacks that protocol. Either way only this table is
		// skipped and the next ones are still read.
		if (errno == ENOENT)
			zl_error_msg("no support for `%s' on this system.", f->family_text);
		else
			perror(f->path);
		return;
	}
	char line[8192];
	bool has_inode = false;
	for (bool header = true; fgets(line, sizeof(line), fp); header = false) {
		if (header) {
			has_inode = strstr(line, "Inode") != nullptr;
			continue;
		}
		if (f->kind)
			netstat_inet_line(line, f->kind, flags);
		else
			netstat_unix_line(line, has_inode, flags);
	}
	fclose(fp);
}

const char *servers_text(int flags)
{
	if ((flags & NETSTAT_LISTENING) && (flags & NETSTAT_CONNECTED))
		return "(servers and established)";
	if (flags & NETSTAT_LISTENING)
		return "(only servers)";
	return "(w/o servers)";
}

} // namespace

void netstat_inet_line(const char *line, const char *kind, int flags)
{
	char local_hex[65], remote_hex[65], more[513];
	unsigned local_port, remote_port, state, timer_run;
	unsigned long txq, rxq, time_len, retr;
	int slot, uid, timeout;
	long inode;
	// The widths keep the strings inside their buffers: 64 digits and the terminator in 65 bytes,
	// 512 characters in 513. At least ten conversions, up to time_len, must succeed, which covers
	// every field used below; the later ones may be absent.
	int n = sscanf(line, "%d: %64[0-9A-Fa-f]:%X %64[0-9A-Fa-f]:%X %X %lX:%lX %X:%lX %lX %d %d %ld %512s", &slot,
		       local_hex, &local_port, remote_hex, &remote_port, &state, &txq, &rxq, &timer_run,
		       &time_len, &retr, &uid, &timeout, &inode, more);
	// Longer addresses would be IPv6, which these files do not hold.
	if (n < 10 || strlen(local_hex) > 8 || strlen(remote_hex) > 8) {
		zl_error_msg("warning, got bogus %s line.", kind);
		return;
	}
	unsigned local, remote;
	// The file prints the address word in the machine's own byte order, so the number goes into
	// s_addr unswapped: on a little-endian machine 0100007F is 127.0.0.1. The port is in host
	// order, hence the htons in address_and_port.
	sscanf(local_hex, "%X", &local);
	sscanf(remote_hex, "%X", &remote);
	// A TCP socket counts as listening when its remote port is 0, the other kinds when their
	// remote address is 0.
	bool listening = kind[0] == 't' ? remote_port == 0 : remote == 0;
	if (!(flags & (listening ? NETSTAT_LISTENING : NETSTAT_CONNECTED)))
		return;

	char local_text[INET_TEXT + 1], remote_text[INET_TEXT + 1];
	address_and_port(local_text, local, local_port, kind, flags);
	address_and_port(remote_text, remote, remote_port, kind, flags);
	char state_text[16];
	// UDP borrows the TCP state numbers: 1 is a connected socket, 7 an unconnected one, shown
	// blank. Raw sockets show the bare number.
	if (kind[0] == 't')
		safe_strncpy(state_text,
			     state < sizeof(tcp_states) / sizeof(tcp_states[0]) ? tcp_states[state] : "UNKNOWN",
			     sizeof(state_text));
	else if (kind[0] == 'u')
		strcpy(state_text, state == 1 ? "ESTABLISHED" : state == 7 ? "" : "UNKNOWN");
	else
		sprintf(state_text, "%u", state);
	// The file gives the send queue first, the output the receive queue first, so the two change
	// places here.
	printf("%s   %6ld %6ld %-23s %-23s %-12s\n", kind, (long)rxq, (long)txq, local_text, remote_text,
	       state_text);
}

void netstat_unix_line(const char *line, bool has_inode, int flags)
{
	size_t size = strlen(line) + 1;
	// The path is a part of the line, so a buffer as long as the line is enough for the unbounded
	// %s.
	char *path = (char *)xmalloc(size);
	// An unnamed socket has no path to convert, and the row then ends with this empty string.
	path[0] = '\0';
	unsigned long refcnt, proto, unix_flags;
	unsigned type, state;
	int inode = 0;
	// The socket's address is not shown, and a kernel whose pointer hashing
	// is not ready yet writes "(____ptrval____)" there: skip it as text.
	int n = sscanf(line, "%*[^:]: %lX %lX %lX %X %X %d %s", &refcnt, &proto, &unix_flags, &type,
		       &state, &inode, path);
	// Five fields are required; the inode, which stays 0, and the path may be missing.
	if (n < 5) {
		zl_error_msg("warning, got bogus unix line.");
		free(path);
		return;
	}
	bool listening = state == 1 && (unix_flags & UNIX_ACCEPTING);
	if ((flags & (NETSTAT_LISTENING | NETSTAT_CONNECTED)) != (NETSTAT_LISTENING | NETSTAT_CONNECTED) &&
	    !(flags & (listening ? NETSTAT_LISTENING : NETSTAT_CONNECTED))) {
		free(path);
		return;
	}
	if (!has_inode)
		snprintf(path, size, "%d", inode);
	// With all three flags the text is "[ ACC W N ]", 11 characters, just the width of its column.
	char flag_text[16];
	snprintf(flag_text, sizeof(flag_text), "[ %s%s%s]", (unix_flags & UNIX_ACCEPTING) ? "ACC " : "",
		 (unix_flags & UNIX_WAITDATA) ? "W " : "", (unix_flags & UNIX_NOSPACE) ? "N " : "");
	printf("%-5s %-6ld %-11s %-10s %-13s ", proto ? "??" : "unix", (long)refcnt, flag_text,
	       unix_type_name(type), unix_state_name(state, unix_flags));
	if (has_inode)
		printf("%-6d ", inode);
	else
		fputs("-      ", stdout);
	puts(path);
	free(path);
}

int netstat_main(int argc, char **argv)
{
	int flags = NETSTAT_CONNECTED | NETSTAT_TCP | NETSTAT_UDP | NETSTAT_RAW | NETSTAT_UNIX;
	// Kinds are gathered apart from flags so that naming one replaces the default of all four: -t
	// -u leaves only TCP and UDP.
	int kinds = 0;
	bool routes = false, other_columns = false;
	int c;
	while ((c = getopt(argc, argv, "laenrtuwx")) > 0) {
		switch (c) {
		case 'l':
			// -l drops the connected sockets and -a sets both bits, so their order matters: -a -l
			// shows servers only, -l -a shows both.
			flags = (flags & ~NETSTAT_CONNECTED) | NETSTAT_LISTENING;
			break;
		case 'a':
			flags |= NETSTAT_LISTENING | NETSTAT_CONNECTED;
			break;
		case 'e':
			other_columns = true;
			break;
		case 'n':
			flags |= NETSTAT_NUMERIC;
			break;
		case 'r':
			routes = true;
			break;
		case 't':
			kinds |= NETSTAT_TCP;
			break;
		case 'u':
			kinds |= NETSTAT_UDP;
			break;
		case 'w':
			kinds |= NETSTAT_RAW;
			break;
		case 'x':
			kinds |= NETSTAT_UNIX;
			break;
		default:
			zl_show_usage();
		}
	}
	if (routes) {
		displayroutes((flags & NETSTAT_NUMERIC) ? INET_NUMERIC : 0, !other_columns);
		zl_fflush_stdout_and_exit(0);
	}
	if (kinds)
		flags = (flags & ~(NETSTAT_TCP | NETSTAT_UDP | NETSTAT_RAW | NETSTAT_UNIX)) | kinds;
	if (flags & (NETSTAT_TCP | NETSTAT_UDP | NETSTAT_RAW)) {
		printf("Active Internet connections %s\n"
		       "Proto Recv-Q Send-Q Local Address           Foreign Address         State      \n",
		       servers_text(flags));
		for (const socket_file &f : socket_files)
			if (f.kind && (flags & f.selection))
				read_socket_file(&f, flags);
	}
	if (flags & NETSTAT_UNIX) {
		printf("Active UNIX domain sockets %s\n"
		       "Proto RefCnt Flags       Type       State         I-Node Path\n",
		       servers_text(flags));
		read_socket_file(&socket_files[3], flags);
	}
	zl_fflush_stdout_and_exit(0);
}
