// wget: the HTTP request text and the parsing of status lines, header
// lines, sizes and chunk sizes; no I/O, so every case can be tested alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/wget_url.h"

// A text that grows as pieces are appended (xrealloc), always NUL-ended.
struct text_buf {
	char *data;
	size_t len, cap;
};
void text_append(text_buf *t, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Base64 (standard alphabet, '=' padding) of len bytes into out, NUL-ended;
// false when out (size bytes) is too small.
bool base64_encode(const char *in, size_t len, char *out, size_t size);

struct http_request {
	const url_parts *target;
	const url_parts *proxy;     // null: straight to the target's server
	long long resume_from;      // > 0: ask for the rest from this offset
	const char *extra_headers;  // lines with their CR LF, or null
};
// The whole GET request; null text with *error set ("buffer overflow")
// when credentials are too long to encode.
char *http_request_text(const http_request *req, const char **error);

// The number after the first run of white space of a status line; 0 when
// there is none.
int http_status_code(const char *line);

// Splits a header line in place: the name (letters, digits and '-') in
// lower case, the value after blanks and tabs up to the first CR or LF.
// False when the name is not followed by ':'.
bool http_header_split(char *line, char **name, char **value);

// A line that holds nothing but carriage returns ends the header block.
bool http_blank_line(const char *line);

// A decimal size: digits only (blanks may follow), at most 2^63 - 1.
bool http_parse_decimal_size(const char *text, long long *size);

// The size line of a chunk: hexadecimal digits, then optional blanks and
// a ';' extension up to the line end; at most 2^60.
bool http_parse_chunk_size(const char *line, long long *size);
