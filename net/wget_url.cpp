// wget: splitting a URL into host, port, path and credentials.
#include "zl.h"
#include "net/wget_url.h"

#include <netinet/in.h>

namespace {

// The port after a ':' of the host part: decimal, 1 to 65535; an empty
// text leaves the scheme's default.
bool parse_port(const char *text, int *port)
{
	if (!*text)
		return true;
	long value = 0;
	for (const char *p = text; *p; ++p) {
		// With parse_port working digit by digit, a sign, a blank or any other stray character
		// makes the whole port bad.
		if (*p < '0' || *p > '9')
			return false;
		// The range check after each digit keeps value from overflowing on a long text: at most
		// 65535 enters this step, so it never exceeds 655359.
		value = value * 10 + (*p - '0');
		if (value > 65535)
			return false;
	}
	if (value == 0)
		return false;
	*port = (int)value;
	return true;
}

} // namespace

const char *split_url(const char *url, url_parts *out)
{
	const char *rest;
	if (strncmp(url, "http://", 7) == 0) {
		out->scheme_ftp = 0;
		out->port = ntohs(zl_lookup_port("http", "tcp", 80));
		rest = url + 7;
	} else if (strncmp(url, "ftp://", 6) == 0) {
		out->scheme_ftp = 1;
		out->port = ntohs(zl_lookup_port("ftp", "tcp", 21));
		rest = url + 6;
	} else {
		return "not an http or ftp url";
	}

	const char *slash = strchr(rest, '/');
	char *hostpart = slash ? zl_xstrndup(rest, (int)(slash - rest)) : zl_xstrdup(rest);
	out->path = zl_xstrdup(slash ? slash + 1 : "");

	out->credentials = nullptr;
	char *host = hostpart;
	// The last '@' divides, so a password may hold one itself: "u:p@x@h" gives credentials "u:p@x"
	// and host "h". Both then lie in the single hostpart block, with host pointing into its
	// middle.
	if (char *at = strrchr(hostpart, '@')) {
		*at = '\0';
		out->credentials = hostpart;
		host = at + 1;
	}

	char *port_search = host;
	if (*host == '[') {
		// The colons of an IPv6 literal must not be taken for the port's, so the search starts
		// after the ']': "[::1]:8080" gives host "::1" and port 8080.
		size_t n = strspn(host + 1, "0123456789abcdefABCDEF:");
		if (host[1 + n] == ']') {
			host[1 + n] = '\0';
			port_search = host + 2 + n;
			++host;
			if (*port_search && *port_search != ':')
				return "bad port in url";
		}
	}
	if (char *colon = strchr(port_search, ':')) {
		*colon = '\0';
		if (!parse_port(colon + 1, &out->port))
			return "bad port in url";
	}
	if (!*host)
		return "no host in url";
	out->host = host;
	return nullptr;
}
