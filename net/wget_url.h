// wget: URLs split into host, port, path and credentials.
#pragma once

struct url_parts {
	char *host;        // for a bracketed IPv6 literal, the text inside the brackets
	int port;
	char *path;        // after the first '/' that follows the host, without it
	int scheme_ftp;    // 0 for http, 1 for ftp
	char *credentials; // what stood before the last '@' of the host part, or null
};

// Splits an http:// or ftp:// URL into newly allocated texts. Null on
// success, otherwise the message to print before ": " and the URL.
const char *split_url(const char *url, url_parts *out);
