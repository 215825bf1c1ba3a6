// The pure pieces of wget and ftpget: URLs, the request text, status and
// header lines, sizes, chunk sizes, FTP replies and the progress line.
#include <gtest/gtest.h>

#include <string>

#include "net/ftp_client.h"
#include "net/wget_http.h"
#include "net/wget_progress.h"
#include "net/wget_url.h"

namespace {

std::string str(const char *s) { return s ? s : "(null)"; }

} // namespace

TEST(WgetUrl, Split)
{
	struct Case {
		const char *url, *host;
		int port;
		const char *path;
		int ftp;
		const char *credentials;
	} cases[] = {
		{"http://example.org/a/b.txt", "example.org", 80, "a/b.txt", 0, nullptr},
		{"http://example.org", "example.org", 80, "", 0, nullptr},
		{"http://example.org:8080/", "example.org", 8080, "", 0, nullptr},
		{"http://example.org:/x", "example.org", 80, "x", 0, nullptr},
		{"ftp://host/pub/f", "host", 21, "pub/f", 1, nullptr},
		{"ftp://me:secret@host:2121/f", "host", 2121, "f", 1, "me:secret"},
		{"http://a@b@host/x", "host", 80, "x", 0, "a@b"},
		{"http://u:p@[fe80::1]:81/x", "fe80::1", 81, "x", 0, "u:p"},
		{"http://[fe80::1]/x", "fe80::1", 80, "x", 0, nullptr},
		{"http://h/a@b", "h", 80, "a@b", 0, nullptr},
	};
	for (const auto &c : cases) {
		url_parts u = {};
		ASSERT_EQ(split_url(c.url, &u), nullptr) << c.url;
		EXPECT_EQ(str(u.host), c.host) << c.url;
		EXPECT_EQ(u.port, c.port) << c.url;
		EXPECT_EQ(str(u.path), c.path) << c.url;
		EXPECT_EQ(u.scheme_ftp, c.ftp) << c.url;
		EXPECT_EQ(str(u.credentials), str(c.credentials)) << c.url;
	}

	struct Bad {
		const char *url, *error;
	} bad[] = {
		{"https://example.org/", "not an http or ftp url"},
		{"example.org/x", "not an http or ftp url"},
		{"HTTP://example.org/", "not an http or ftp url"},
		{"http://host:80x/", "bad port in url"},
		{"http://host:0/", "bad port in url"},
		{"http://host:65536/", "bad port in url"},
		{"http://[::1]x/", "bad port in url"},
		{"http:///path", "no host in url"},
		{"http://user@/path", "no host in url"},
	};
	for (const auto &b : bad) {
		url_parts u = {};
		EXPECT_EQ(str(split_url(b.url, &u)), b.error) << b.url;
	}
}

TEST(WgetHttp, Base64)
{
	struct Case {
		const char *in, *out;
	} cases[] = {
		{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"user:pass", "dXNlcjpwYXNz"},
		{"\xff\xfe\xfd\x01", "//79AQ=="},
	};
	for (const auto &c : cases) {
		char out[64];
		ASSERT_TRUE(base64_encode(c.in, strlen(c.in), out, sizeof(out))) << c.in;
		EXPECT_STREQ(out, c.out);
	}
	char small[5];
	EXPECT_TRUE(base64_encode("foo", 3, small, sizeof(small)));
	EXPECT_FALSE(base64_encode("food", 4, small, sizeof(small)));
}

TEST(WgetHttp, RequestText)
{
	url_parts plain = {(char *)"h", 80, (char *)"a/b", 0, nullptr};
	url_parts other_port = {(char *)"h", 8080, (char *)"", 0, (char *)"user:pass"};
	url_parts v6 = {(char *)"::1", 81, (char *)"x", 0, nullptr};
	url_parts ftp = {(char *)"f", 21, (char *)"pub/x", 1, nullptr};
	url_parts proxy = {(char *)"p", 3128, (char *)"", 0, (char *)"pu:pp"};
	struct Case {
		http_request req;
		const char *text;
	} cases[] = {
		{{&plain, nullptr, 0, nullptr},
		 "GET /a/b HTTP/1.1\r\nHost: h\r\nUser-Agent: Wget\r\nConnection: close\r\n\r\n"},
		{{&other_port, nullptr, 5, "X-A: 1\r\nX-B: 2\r\n"},
		 "GET / HTTP/1.1\r\nHost: h:8080\r\nUser-Agent: Wget\r\nAuthorization: Basic dXNlcjpwYXNz\r\n"
		 "Range: bytes=5-\r\nX-A: 1\r\nX-B: 2\r\nConnection: close\r\n\r\n"},
		{{&plain, &proxy, 0, nullptr},
		 "GET http://h:80/a/b HTTP/1.1\r\nHost: h\r\nUser-Agent: Wget\r\n"
		 "Proxy-Authorization: Basic cHU6cHA=\r\nConnection: close\r\n\r\n"},
		{{&v6, &proxy, 0, nullptr},
		 "GET http://[::1]:81/x HTTP/1.1\r\nHost: [::1]:81\r\nUser-Agent: Wget\r\n"
		 "Proxy-Authorization: Basic cHU6cHA=\r\nConnection: close\r\n\r\n"},
		{{&ftp, &proxy, 0, nullptr},
		 "GET ftp://f:21/pub/x HTTP/1.1\r\nHost: f\r\nUser-Agent: Wget\r\n"
		 "Proxy-Authorization: Basic cHU6cHA=\r\nConnection: close\r\n\r\n"},
	};
	for (const auto &c : cases) {
		const char *error = nullptr;
		char *text = http_request_text(&c.req, &error);
		EXPECT_EQ(str(text), c.text);
		EXPECT_EQ(error, nullptr);
		free(text);
	}

	std::string long_credentials(400, 'x');
	url_parts too_long = {(char *)"h", 80, (char *)"", 0, long_credentials.data()};
	http_request req = {&too_long, nullptr, 0, nullptr};
	const char *error = nullptr;
	EXPECT_EQ(http_request_text(&req, &error), nullptr);
	EXPECT_EQ(str(error), "buffer overflow");
}

TEST(WgetHttp, StatusAndHeaderLines)
{
	struct Status {
		const char *line;
		int code;
	} statuses[] = {
		{"HTTP/1.1 200 OK", 200}, {"HTTP/1.0\t \t404 Not Found", 404}, {"HTTP/1.1 100 Continue", 100},
		{"garbage", 0}, {"", 0}, {"HTTP/1.1 abc", 0},
	};
	for (const auto &s : statuses)
		EXPECT_EQ(http_status_code(s.line), s.code) << s.line;

	struct Header {
		const char *line;
		bool ok;
		const char *name, *value;
	} headers[] = {
		{"Content-Length: 5\r", true, "content-length", "5"},
		{"X-Thing:\t \tsome value\r", true, "x-thing", "some value"},
		{"LOCATION:/next\r", true, "location", "/next"},
		{"Empty:\r", true, "empty", ""},
		{"no colon here", false, nullptr, nullptr},
		{": value", false, nullptr, nullptr},
		{"Bad Name: x", false, nullptr, nullptr},
	};
	for (const auto &h : headers) {
		char line[128];
		strcpy(line, h.line);
		char *name = nullptr, *value = nullptr;
		ASSERT_EQ(http_header_split(line, &name, &value), h.ok) << h.line;
		if (h.ok) {
			EXPECT_STREQ(name, h.name);
			EXPECT_STREQ(value, h.value);
		}
	}
	EXPECT_TRUE(http_blank_line(""));
	EXPECT_TRUE(http_blank_line("\r"));
	EXPECT_FALSE(http_blank_line(" \r"));
}

TEST(WgetHttp, Sizes)
{
	struct Case {
		const char *text;
		bool ok;
		long long value;
	} decimal[] = {
		{"0", true, 0}, {"1234", true, 1234}, {"12 \t", true, 12},
		{"9223372036854775807", true, INT64_MAX}, {"9223372036854775808", false, 0},
		{"99999999999999999999", false, 0}, {"-5", false, 0}, {"+5", false, 0}, {"0x10", false, 0},
		{"", false, 0}, {" 5", false, 0}, {"12a", false, 0},
	};
	for (const auto &c : decimal) {
		long long value = -1;
		EXPECT_EQ(http_parse_decimal_size(c.text, &value), c.ok) << c.text;
		if (c.ok) {
			EXPECT_EQ(value, c.value) << c.text;
		}
	}
	Case chunk[] = {
		{"5\r", true, 5}, {"0\r", true, 0}, {"1A;name=value\r", true, 26}, {"ff \r", true, 255},
		{"FfFfFfFfFfFfFfF", true, 0xfffffffffffffffLL}, {"10000000000000000", false, 0},
		{"", false, 0}, {"\r", false, 0}, {"zz\r", false, 0}, {"-1\r", false, 0}, {"5 x\r", false, 0}, {"0x5\r", false, 0},
	};
	for (const auto &c : chunk) {
		long long value = -1;
		EXPECT_EQ(http_parse_chunk_size(c.text, &value), c.ok) << c.text;
		if (c.ok) {
			EXPECT_EQ(value, c.value) << c.text;
		}
	}
}

TEST(FtpReplies, CodesAndPassivePorts)
{
	struct Reply {
		const char *line;
		int code;
		bool more;
	} replies[] = {
		{"220 ready", 220, false}, {"220-welcome", 220, true}, {"226", 226, false},
		{"22 short", -1, false}, {"2200 long", -1, false}, {"abc def", -1, false},
		{" 220 x", -1, false}, {"", -1, false},
	};
	for (const auto &r : replies) {
		bool more = !r.more;
		EXPECT_EQ(ftp_reply_code(r.line, &more), r.code) << r.line;
		if (r.code >= 0) {
			EXPECT_EQ(more, r.more) << r.line;
		}
	}
	struct Pasv {
		const char *text;
		int port;
	} pasv[] = {
		{"Entering Passive Mode (127,0,0,1,195,80).", 195 * 256 + 80},
		{"Entering passive mode (10,1,2,3, 0, 21)", 21},
		{"=127,0,0,1,4,1", 1025},
		{"no numbers at all", -1}, {"(1,2,3,4,256,1)", -1}, {"(1,2,3,4,5,x)", -1}, {",5", -1},
	};
	for (const auto &p : pasv)
		EXPECT_EQ(ftp_pasv_port(p.text), p.port) << p.text;
}

TEST(WgetProgress, Line)
{
	const std::string name = "\rfile.bin            "; // the name padded to 20
	struct Case {
		progress_view v;
		std::string line;
	} cases[] = {
		// half done at 5 s: 5 s left; 80 columns leave a bar of 29
		{{"file.bin", 50000, 100000, true, false, 80, 5, 0},
		 name + "  50% |**************               | 50000    " + "   00:05 ETA"},
		// too narrow for a bar
		{{"file.bin", 50000, 100000, true, false, 40, 5, 0}, name + "  50%  50000       00:05 ETA"},
		{{"file.bin", 50000, 100000, true, false, 40, 9, 5}, name + "  50%  50000     - stalled -"},
		// chunked or open sizes show 100% and no time left
		{{"file.bin", 7, 0, true, true, 40, 3, 0}, name + " 100%      7       --:-- ETA"},
		{{"file.bin", 7, 0, false, false, 40, 3, 0}, name + " 100%      7       --:-- ETA"},
		{{"file.bin", 0, 100, true, false, 40, 0, 0}, name + "   0%      0       --:-- ETA"},
		// less than a byte a second: no rate to divide by
		{{"file.bin", 3, 100, true, false, 40, 9, 0}, name + "   3%      3       --:-- ETA"},
		// units, hours, and a long name cut at 20
		{{"a-rather-long-file-name.tar", 5242880, 52428800000, true, false, 40, 10, 0},
		 "\ra-rather-long-file-n   0%   5120 KB 27:46:30 ETA"},
		{{"x", 200LL << 30, 300LL << 30, true, false, 56, 100, 0},
		 "\rx                     66% |***  |   200 GB    00:50 ETA"},
	};
	for (const auto &c : cases) {
		char buf[256];
		size_t n = progress_format(buf, sizeof(buf), &c.v);
		EXPECT_EQ(std::string(buf, n), c.line);
	}
}
