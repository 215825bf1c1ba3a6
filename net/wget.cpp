// wget: one URL by HTTP/1.1 (directly or through a proxy) or by passive
// FTP into a file or standard output, with resumption, extra request
// headers and a progress bar.
#include "zl.h"
#include "applets.h"
#include "net/ftp_client.h"
#include "net/wget_body.h"
#include "net/wget_http.h"
#include "net/wget_progress.h"
#include "net/wget_url.h"

#include <arpa/inet.h>
#include <csignal>
#include <sys/stat.h>

namespace {

// The bits of the options tested as flags; the others deliver arguments.
enum { OPT_c = 1 << 0, OPT_q = 1 << 1 };

// The entries with a letter act like that short option. 0x8b and 0x83 lie outside ASCII, so they
// cannot clash with a letter; the same codes stand in the option string in wget_main().
const struct option wget_long_options[] = {
	{"continue", no_argument, nullptr, 'c'},
	{"quiet", no_argument, nullptr, 'q'},
	{"passive-ftp", no_argument, nullptr, 0x8b},
	{"output-document", required_argument, nullptr, 'O'},
	{"header", required_argument, nullptr, 0x83},
	{"directory-prefix", required_argument, nullptr, 'P'},
	{"proxy", required_argument, nullptr, 'Y'},
	{nullptr, 0, nullptr, 0},
};

// The state of one run, handed through the HTTP and FTP paths. A redirection changes target;
// server and server_addr follow it only when no proxy is used.
struct download {
	url_parts target;
	url_parts server;       // the target's server, or the proxy
	bool use_proxy;
	sockaddr_in server_addr;
	int out_fd;
	bool to_file;           // false: standard output
	long long resume_from;  // 0: no resumption
	bool quiet;
	const char *shown_name;
	const char *extra_headers;
};

void split_or_die(const char *url, url_parts *parts)
{
	if (const char *error = split_url(url, parts))
		zl_error_msg_and_die("%s: %s", error, url);
}

// Must run again whenever server changes, because connections are made to server_addr and not to
// the host name.
void resolve_server(download *d)
{
	zl_lookup_host(&d->server_addr, d->server.host);
	d->server_addr.sin_port = htons((uint16_t)d->server.port);
}

// The server ignored the offset: the file is written again from the start.
void restart_output(download *d)
{
	// No seek is needed after the cut: a resumed file was opened with O_APPEND, so the next write
	// lands at its new end, offset 0.
	if (d->to_file && ftruncate(d->out_fd, 0) < 0)
		zl_perror_msg_and_die("write error");
	d->resume_from = 0;
}

void receive_body(download *d, net_conn *c, const body_spec *body)
{
	// The size is what this transfer still has to deliver, so a resumed download starts its bar at
	// zero and counts only the rest.
	if (!d->quiet)
		progress_start(d->shown_name, body->size, body->size_known || body->chunked, body->chunked);
	body_copy(c, d->out_fd, body);
	if (!d->quiet)
		progress_finish();
}

// The extra header lines, in the order given, each with CR LF.
char *extra_header_text(llist_node *headers)
{
	// The second list exists to turn the order round, so that the headers are sent as they were
	// typed.
	llist_node *in_order = nullptr;
	for (; headers; headers = headers->link)
		in_order = llist_add_to(in_order, headers->data);
	char *text = (char *)xmalloc(1024);
	text[0] = '\0';
	int space = 1024;
	size_t used = 0;
	for (; in_order; in_order = in_order->link) {
		int len = (int)strlen(in_order->data);
		// A header needs its own length, two bytes for CR LF and one for the NUL. In the empty
		// buffer 1021 characters still fit (1024 - 1021 = 3), while 1022 end the program.
		if (space - len < 3)
			zl_error_msg_and_die("extra_headers buffer too small(need %i)", space - len);
		used += (size_t)sprintf(text + used, "%s\r\n", in_order->data);
		space -= len + 2;
	}
	// Null stands for no headers, which is what http_request_text() tests for.
	return used ? text : nullptr;
}

// The status line after any interim answer (100, or a line without a
// status), whose headers are skipped.
int read_status(net_conn *c, char *line, size_t size)
{
	for (;;) {
		bool cut;
		if (conn_read_line(c, line, size, &cut) < 0)
			zl_error_msg_and_die("no response from server");
		line[strcspn(line, "\r")] = '\0';
		int status = http_status_code(line);
		if (status != 0 && status != 100)
			return status;
		char skipped[512];
		// If the connection ends while headers are being skipped, the read at the top of the outer
		// loop meets the same end and reports it.
		while (conn_read_line(c, skipped, sizeof(skipped), &cut) >= 0 && !http_blank_line(skipped)) {
		}
	}
}

// One HTTP request and its answer; true when a redirection asks for the next.
bool http_fetch(download *d)
{
	net_conn c;
	conn_connect(&c, &d->server_addr);
	http_request req = {&d->target, d->use_proxy ? &d->server : nullptr, d->resume_from, d->extra_headers};
	const char *error;
	char *request = http_request_text(&req, &error);
	if (!request)
		zl_error_msg_and_die("%s", error);
	conn_write(&c, request, strlen(request));
	free(request);

	char line[512];
	int status = read_status(&c, line, sizeof(line));
	// 200 carries the whole file, so a partial output must be emptied before the body is written.
	// 206 is accepted only when an offset was asked for. 300 to 303 leave resume_from alone, so
	// the request that follows a redirection asks for the same range again.
	if (status == 200) {
		if (d->resume_from)
			restart_output(d);
	} else if (!(status == 206 && d->resume_from) && !(status >= 300 && status <= 303)) {
		zl_error_msg_and_die("server returned error %d: %s", status, line);
	}

	body_spec body = {};
	for (;;) {
		bool cut;
		if (conn_read_line(&c, line, sizeof(line), &cut) < 0 || http_blank_line(line))
			break;
		char *name, *value;
		if (!http_header_split(line, &name, &value))
			zl_error_msg_and_die("bad header line: %s", line);
		// http_header_split() has put the name in lower case, so plain strcmp is enough.
		bool location = strcmp(name, "location") == 0;
		bool length = strcmp(name, "content-length") == 0;
		bool encoding = strcmp(name, "transfer-encoding") == 0;
		// A value cut at the buffer's end would be followed as if whole.
		if (cut && (location || length || encoding))
			zl_error_msg_and_die("bad header line: %s: %s...", name, value);
		if (length) {
			if (!http_parse_decimal_size(value, &body.size))
				zl_error_msg_and_die("content-length %s is garbage", value);
			body.size_known = true;
		} else if (encoding) {
			if (strcasecmp(value, "chunked") != 0)
				zl_error_msg_and_die("server wants to do %s transfer encoding", value);
			body.chunked = true;
		} else if (location && status >= 300) {
			if (value[0] == '/') {
				// Paths are kept without their leading slash, which the request text adds itself:
				// "/a/b" is stored as "a/b", and host and port stay as they were. The copy is
				// needed because value points into line, which the next header overwrites.
				d->target.path = zl_xstrdup(value + 1);
				continue;
			}
			split_or_die(value, &d->target);
			// Through a proxy the connection still goes to the proxy, and only the URL asked of it
			// changes.
			if (!d->use_proxy) {
				d->server = d->target;
				resolve_server(d);
			}
			break;
		}
	}
	if (status >= 300) {
		conn_close(&c);
		return true;
	}
	// Chunk sizes outrank a Content-Length, and deciding after the loop makes the order of the two
	// headers irrelevant.
	if (body.chunked)
		body.size_known = false;
	receive_body(d, &c, &body);
	conn_close(&c);
	return false;
}

void ftp_fetch(download *d)
{
	const char *user = ftp_anonymous_user, *password = ftp_anonymous_password;
	if (d->target.credentials) {
		// The split writes a NUL into the text, so it works on a copy. Only the first colon
		// separates: "me:a:b" gives the user "me" and the password "a:b".
		char *copy = zl_xstrdup(d->target.credentials);
		char *colon = strchr(copy, ':');
		if (colon)
			*colon++ = '\0';
		user = copy;
		password = colon ? colon : "";
	}
	ftp_session s = {};
	ftp_login(&s, &d->server_addr, user, password);
	ftp_command(&s, "CDUP", nullptr);
	ftp_command(&s, "TYPE I", nullptr);
	body_spec body = {};
	body.size_known = ftp_size(&s, "SIZE /", d->target.path, &body.size);

	net_conn data;
	ftp_open_data(&s, &data);
	if (d->resume_from) {
		char offset[24];
		snprintf(offset, sizeof(offset), "%lld", d->resume_from);
		// With 1000 bytes on the server and 400 already here, 600 are due; an offset at or past
		// the size leaves 0. If the server refuses REST, the output is emptied and the full size
		// stays due.
		if (ftp_command(&s, "REST ", offset) == 350) {
			body.size = body.size > d->resume_from ? body.size - d->resume_from : 0;
		} else {
			restart_output(d);
		}
	}
	// 125 and 150 both announce that the data is coming; a higher reply means that no transfer has
	// started.
	if (ftp_command(&s, "RETR /", d->target.path) > 150)
		zl_error_msg_and_die("RETR: %s", s.text);
	receive_body(d, &data, &body);
	ftp_finish(&s, &data);
}

// The file name from the URL's path: its last component, or index.html.
char *derived_name(const char *path)
{
	// "a/b.txt" gives "b.txt", while an empty path or "a/" names no file.
	if (!*path || last_char_is(path, '/'))
		return zl_xstrdup("index.html");
	char *name = zl_get_last_path_component(zl_xstrdup(path));
	return *name ? name : zl_xstrdup("index.html");
}

} // namespace

int wget_main(int argc, char **argv)
{
	char *output = nullptr, *prefix = nullptr, *proxy_switch = nullptr;
	llist_node *headers = nullptr;
	// Lets --header be repeated, its arguments being gathered in the headers list.
	zl_opt_complementaly = "\x83*";
	zl_applet_long_options = wget_long_options;
	// The variables must stand in the order of the options that take an argument: O, 0x83, P, Y.
	// The flag bits follow positions in the string too, so c and q have to stay first to match
	// OPT_c and OPT_q.
	unsigned opts = zl_getopt_ulflags(argc, argv, "cq\x8b" "O:\x83:P:Y:", &output, &headers, &prefix,
	                                  &proxy_switch);
	if (optind != argc - 1)
		zl_show_usage();
	signal(SIGPIPE, SIG_IGN); // a closed peer or pipe is a write error, not a silent death

	download d = {};
	d.extra_headers = extra_header_text(headers);
	const char *url = argv[optind];
	split_or_die(url, &d.target);
	d.server = d.target;

	if (!proxy_switch || strcmp(proxy_switch, "off") != 0) {
		// The scheme of the first URL picks the variable, and the choice holds for later
		// redirections. An FTP URL with a proxy is fetched by http_fetch().
		const char *proxy = getenv(d.target.scheme_ftp ? "ftp_proxy" : "http_proxy");
		if (proxy && *proxy) {
			split_or_die(proxy, &d.server);
			d.use_proxy = true;
		}
	}

	const char *out_name;
	if (output) {
		out_name = output;
		d.shown_name = zl_get_last_path_component(zl_xstrdup(output));
	} else {
		char *name = derived_name(d.target.path);
		d.shown_name = name;
		out_name = prefix ? concat_path_file(prefix, name) : name;
	}

	d.out_fd = 1;
	d.quiet = opts & OPT_q;
	// The connection message goes to standard output, where it would mix with the body, so "-"
	// implies quiet.
	if (strcmp(out_name, "-") == 0) {
		d.quiet = true;
	} else {
		d.to_file = true;
		d.out_fd = output_open(out_name, opts & OPT_c);
		if (opts & OPT_c) {
			struct stat st;
			if (fstat(d.out_fd, &st) < 0)
				zl_perror_msg_and_die("fstat()");
			// The length already on disk is the offset to ask for; an empty or new file means an
			// ordinary download.
			d.resume_from = st.st_size > 0 ? (long long)st.st_size : 0;
		} else {
			// Only a file begun afresh is removed on failure. With -c the partial file stays, so
			// that a later run can go on from it.
			output_remove_on_failure(out_name, d.out_fd);
		}
	}

	resolve_server(&d);
	if (!d.quiet)
		printf("Connecting to %s[%s]:%d\n", d.server.host, inet_ntoa(d.server_addr.sin_addr), d.server.port);

	// Four requests at most: the first and three redirections. The scheme is looked at on every
	// turn, so without a proxy an HTTP server may redirect to an FTP URL.
	for (int request = 0;; ++request) {
		if (request == 4)
			zl_error_msg_and_die("too many redirections");
		if (!d.use_proxy && d.target.scheme_ftp) {
			ftp_fetch(&d);
			break;
		}
		if (!http_fetch(&d))
			break;
	}
	// The close comes before output_complete(), so that a write error reported only by close still
	// gets the file removed at exit.
	if (d.to_file)
		output_close(d.out_fd);
	output_complete();
	return 0;
}
