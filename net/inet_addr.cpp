// IPv4 addresses to and from host and network names.
#include "zl.h"
#include "net/inet_addr.h"

#include <arpa/inet.h>
#include <netdb.h>

// Names become addresses by trying "default", then dotted notation, then the host and network
// tables in the order hostfirst asks for; network numbers arrive in host byte order and are
// swapped. The way back answers address 0 and numeric requests directly and looks up the rest
// through a cache kept for the life of the process.
int INET_resolve(const char *name, sockaddr_in *sin, int hostfirst)
{
	memset(sin, 0, sizeof(*sin));
	sin->sin_family = AF_INET;
	if (strcmp(name, zl_INET_default) == 0)
		return 1;
	if (inet_aton(name, &sin->sin_addr))
		return 0;
	if (hostfirst) {
		if (hostent *h = gethostbyname(name)) {
			memcpy(&sin->sin_addr, h->h_addr_list[0], sizeof(sin->sin_addr));
			return 0;
		}
	}
	if (netent *n = getnetbyname(name)) {
		sin->sin_addr.s_addr = htonl(n->n_net);
		return 1;
	}
	if (!hostfirst) {
		if (hostent *h = gethostbyname(name)) {
			memcpy(&sin->sin_addr, h->h_addr_list[0], sizeof(sin->sin_addr));
			return 0;
		}
	}
	errno = h_errno;
	return -1;
}

namespace {

// Earlier answers, so that a table with many equal gateways asks the
// resolver once per address.
struct resolve_cache {
	resolve_cache *next;
	uint32_t addr;
	bool host;
	char *name;
};
resolve_cache *cache;

} // namespace

int INET_rresolve(char *name, size_t len, const sockaddr_in *sin, int numeric, uint32_t netmask)
{
	if (sin->sin_family != AF_INET) {
		errno = EAFNOSUPPORT;
		return -1;
	}
	uint32_t ad = sin->sin_addr.s_addr;
	if (ad == INADDR_ANY && !(numeric & INET_NUMERIC)) {
		safe_strncpy(name, (numeric & INET_DEFAULT) ? zl_INET_default : "*", len);
		return 0;
	}
	if (numeric & INET_NUMERIC) {
		safe_strncpy(name, inet_ntoa(sin->sin_addr), len);
		return 0;
	}
	// Bits outside the mask mean a host: under a 24-bit mask a last byte of 5 is a host, 0 a
	// network.
	bool host = (ad & ~netmask) != 0 || (numeric & INET_HOST);
	for (resolve_cache *c = cache; c; c = c->next) {
		// The same address may have both a host and a network name, so the kind is part of the
		// key.
		if (c->addr == ad && c->host == host) {
			safe_strncpy(name, c->name, len);
			return 0;
		}
	}
	const char *found = nullptr;
	if (host) {
		if (hostent *h = gethostbyaddr(&ad, sizeof(ad), AF_INET))
			found = h->h_name;
	} else if (netent *n = getnetbyaddr(ntohl(ad), AF_INET)) {
		found = n->n_name;
	}
	resolve_cache *c = (resolve_cache *)xmalloc(sizeof(*c));
	c->addr = ad;
	c->host = host;
	// Failed lookups are cached too, as dotted text, so they are not repeated.
	c->name = zl_xstrdup(found ? found : inet_ntoa(sin->sin_addr));
	c->next = cache;
	cache = c;
	safe_strncpy(name, c->name, len);
	return 0;
}
