// Host and port names to IPv4 addresses and port numbers; an unknown host
// ends the program with the resolver's message.
#include "zl.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

hostent *xgethostbyname(const char *name)
{
	hostent *h = gethostbyname(name);
	if (!h)
		zl_herror_msg_and_die("%s", name);
	return h;
}

void zl_lookup_host(sockaddr_in *addr, const char *host)
{
	hostent *h = xgethostbyname(host);
	memset(addr, 0, sizeof(*addr));
	addr->sin_family = AF_INET;
	memcpy(&addr->sin_addr, h->h_addr_list[0], sizeof(addr->sin_addr));
}

uint16_t zl_lookup_port(const char *port, const char *protocol, uint16_t default_port)
{
	if (!port)
		return htons(default_port);
	int saved_errno = errno;
	errno = 0;
	char *end;
	long number = strtol(port, &end, 10);
	bool numeric = end != port && !*end && !errno && number >= 0 && number <= 65535;
	errno = saved_errno;
	if (numeric)
		return htons((uint16_t)number);
	servent *service = getservbyname(port, protocol);
	return service ? (uint16_t)service->s_port : htons(default_port);
}
