// wget: building the HTTP request and parsing what the server answers.
#include "zl.h"
#include "net/wget_http.h"

#include <cctype>

// Builds the text of a GET request and takes apart the lines that come back, working on strings
// alone. http_request_text() collects its pieces with text_append(), which formats twice, first to
// measure and then to write, so that the buffer can grow before anything is cut; the caller frees
// the finished text. The parsers accept lines as conn_read_line() leaves them, without LF but
// perhaps with a CR. The two size parsers set *size only on success.
void text_append(text_buf *t, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int need = vsnprintf(nullptr, 0, fmt, ap);
	va_end(ap);
	if (t->len + (size_t)need + 1 > t->cap) {
		t->cap = t->len + (size_t)need + 256;
		t->data = (char *)xrealloc(t->data, t->cap);
	}
	va_start(ap, fmt);
	vsnprintf(t->data + t->len, t->cap - t->len, fmt, ap);
	va_end(ap);
	t->len += (size_t)need;
}

bool base64_encode(const char *in, size_t len, char *out, size_t size)
{
	static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	// Every started group of three bytes takes four characters, plus the NUL: 5 bytes need 7 / 3 *
	// 4 + 1 = 9.
	if ((len + 2) / 3 * 4 + 1 > size)
		return false;
	// Plain char may be signed, and a byte above 127 would then give a negative index.
	const unsigned char *s = (const unsigned char *)in;
	for (; len >= 3; len -= 3, s += 3) {
		*out++ = alphabet[s[0] >> 2];
		*out++ = alphabet[((s[0] & 3) << 4) | (s[1] >> 4)];
		*out++ = alphabet[((s[1] & 15) << 2) | (s[2] >> 6)];
		*out++ = alphabet[s[2] & 63];
	}
	// One byte left over gives two characters and "==", two bytes give three and "=". "M" (77)
	// becomes "TQ==": 77 >> 2 is 19, T, and (77 & 3) << 4 is 16, Q.
	if (len) {
		unsigned second = len > 1 ? s[1] : 0;
		*out++ = alphabet[s[0] >> 2];
		*out++ = alphabet[((s[0] & 3) << 4) | (second >> 4)];
		*out++ = len > 1 ? alphabet[(second & 15) << 2] : '=';
		*out++ = '=';
	}
	*out = '\0';
	return true;
}

namespace {

// Appends "NAME: Basic BASE64\r\n"; false when the encoding exceeds 512 bytes.
bool append_basic_auth(text_buf *t, const char *name, const char *credentials)
{
	// 512 characters and the NUL, which is room for 384 bytes of credentials.
	char encoded[513];
	if (!base64_encode(credentials, strlen(credentials), encoded, sizeof(encoded)))
		return false;
	text_append(t, "%s: Basic %s\r\n", name, encoded);
	return true;
}

} // namespace

char *http_request_text(const http_request *req, const char **error)
{
	const url_parts *target = req->target;
	// A colon in the host marks an IPv6 address, which needs brackets to keep it apart from the
	// port.
	const bool ipv6 = strchr(target->host, ':') != nullptr;
	const char *open = ipv6 ? "[" : "", *close = ipv6 ? "]" : "";
	text_buf t = {};
	// A proxy has to be told the whole URL, scheme and host included; the server itself gets just
	// the path.
	if (req->proxy)
		text_append(&t, "GET %stp://%s%s%s:%d/%s HTTP/1.1\r\n", target->scheme_ftp ? "f" : "ht",
		            open, target->host, close, target->port, target->path);
	else
		text_append(&t, "GET /%s HTTP/1.1\r\n", target->path);

	// The port belongs in Host whenever it is not the scheme's own, or a
	// server with several virtual hosts answers for the wrong one.
	text_append(&t, "Host: %s%s%s", open, target->host, close);
	if (target->port != (target->scheme_ftp ? 21 : 80))
		text_append(&t, ":%d", target->port);
	text_append(&t, "\r\nUser-Agent: Wget\r\n");

	if ((target->credentials && !append_basic_auth(&t, "Authorization", target->credentials)) ||
	    (req->proxy && req->proxy->credentials &&
	     !append_basic_auth(&t, "Proxy-Authorization", req->proxy->credentials))) {
		free(t.data);
		*error = "buffer overflow";
		return nullptr;
	}
	if (req->resume_from > 0)
		text_append(&t, "Range: bytes=%lld-\r\n", req->resume_from);
	if (req->extra_headers)
		text_append(&t, "%s", req->extra_headers);
	// A body without a length or chunks is read up to the end of the connection, so the server
	// must be asked to close it.
	text_append(&t, "Connection: close\r\n\r\n");
	return t.data;
}

int http_status_code(const char *line)
{
	// "HTTP/1.1 404 Not Found" gives 404. Text without a number gives 0, which read_status() skips
	// like an interim answer.
	const char *p = line + strcspn(line, " \t");
	p += strspn(p, " \t");
	return atoi(p);
}

bool http_header_split(char *line, char **name, char **value)
{
	char *p = line;
	while (isalnum((unsigned char)*p) || *p == '-')
		++p;
	if (p == line || *p != ':')
		return false;
	*p++ = '\0';
	for (char *c = line; *c; ++c)
		*c = (char)tolower((unsigned char)*c);
	p += strspn(p, " \t");
	p[strcspn(p, "\r\n")] = '\0';
	*name = line;
	*value = p;
	return true;
}

bool http_blank_line(const char *line)
{
	return line[strspn(line, "\r")] == '\0';
}

bool http_parse_decimal_size(const char *text, long long *size)
{
	long long value = 0;
	const char *p = text;
	for (; *p >= '0' && *p <= '9'; ++p) {
		// Tested before multiplying, so value cannot overflow: after 922337203685477580 a 7 is
		// still accepted and an 8 is refused.
		if (value > (INT64_MAX - (*p - '0')) / 10)
			return false;
		value = value * 10 + (*p - '0');
	}
	if (p == text || p[strspn(p, " \t")] != '\0')
		return false;
	*size = value;
	return true;
}

bool http_parse_chunk_size(const char *line, long long *size)
{
	long long value = 0;
	const char *p = line;
	for (; isxdigit((unsigned char)*p); ++p) {
		// A value below 2^56 stays below 2^60 after one more digit, so the multiplication cannot
		// overflow.
		if (value >= (1LL << 56))
			return false;
		int digit = *p <= '9' ? *p - '0' : (tolower((unsigned char)*p) - 'a' + 10);
		value = value * 16 + digit;
	}
	if (p == line)
		return false;
	p += strspn(p, " \t");
	// "1a;x=y" is 26 with the extension ignored, while "1ag" is refused.
	if (*p && *p != ';' && *p != '\r' && *p != '\n')
		return false;
	*size = value;
	return true;
}
