// nslookup: the resolver's name server, then one name or dotted address
// resolved through the C library's resolver.
#include "zl.h"
#include "net/nslookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>

void nslookup_print_answer(const char *label, const hostent *answer)
{
	if (!answer) {
		puts("*** Unknown host");
		return;
	}
	printf("%s     %s\n", label, answer->h_name);
	char *const *addr = answer->h_addr_list;
	printf("%s ", addr[0] && addr[1] ? "Addresses: " : "Address:   ");
	for (int i = 0; addr[i]; ++i) {
		// A new line after the fifth address and after every fourth one
		// from there on.
		if (i)
			fputs(i >= 5 && (i - 5) % 4 == 0 ? "\n          " : ", ", stdout);
		char text[INET_ADDRSTRLEN];
		fputs(inet_ntop(AF_INET, addr[i], text, sizeof(text)), stdout);
	}
	putchar('\n');
}

namespace {

hostent *lookup_address(in_addr addr)
{
	return gethostbyaddr(&addr, sizeof(addr), AF_INET);
}

} // namespace

int nslookup_main(int argc, char **argv)
{
	if (argc < 2 || argc > 3 || argv[1][0] == '-')
		zl_show_usage();
	const char *host = argv[1];
	res_init();
	in_addr server;
	if (argc == 3 && inet_aton(argv[2], &server)) {
		_res.nscount = 1;
		_res.nsaddr_list[0].sin_family = AF_INET;
		_res.nsaddr_list[0].sin_port = htons(NAMESERVER_PORT);
		_res.nsaddr_list[0].sin_addr = server;
	}

	nslookup_print_answer("Server:", lookup_address(_res.nsaddr_list[0].sin_addr));
	putchar('\n');

	hostent *answer = nullptr;
	in_addr addr;
	if (strspn(host, "0123456789.") != strlen(host))
		answer = xgethostbyname(host);
	else if (inet_aton(host, &addr))
		answer = lookup_address(addr);
	nslookup_print_answer("Name:  ", answer);
	zl_fflush_stdout_and_exit(answer ? 0 : 1);
}
