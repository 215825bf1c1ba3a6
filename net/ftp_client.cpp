// wget and ftpget: the FTP control connection in passive mode.
#include "zl.h"
#include "net/ftp_client.h"
#include "net/wget_http.h"

#include <cctype>

// Each command is written to the control connection and its reply read before the next one, so
// requests and answers stay in step. The session keeps only the latest reply, and its text pointer
// is good until the next command. Login comes first, since it also stores the server address that
// the data connection reuses; after the caller's transfer command and the data, the finish step
// reads the closing reply. Unexpected replies end the program, except that a refused size query
// just returns false.
const char *const ftp_anonymous_user = "anonymous";
const char *const ftp_anonymous_password = "nobody7@";

// The tests run left to right and stop at the first mismatch, so a short line is not read past its
// NUL. "230-Hello" gives 230 with *more true; "2300" gives -1 and leaves *more unset.
int ftp_reply_code(const char *line, bool *more)
{
	for (int i = 0; i < 3; ++i)
		if (!isdigit((unsigned char)line[i]))
			return -1;
	if (line[3] != ' ' && line[3] != '-' && line[3] != '\0')
		return -1;
	*more = line[3] == '-';
	return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// Works backwards from the last comma, so the host numbers are not looked at and atoi ignores a
// closing bracket. A text ending in ",19,137)" gives 19 * 256 + 137 = 5001.
int ftp_pasv_port(const char *text)
{
	const char *last = strrchr(text, ',');
	if (!last || last == text)
		return -1;
	const char *before = last - 1;
	while (before > text && *before != ',')
		--before;
	if (*before != ',')
		return -1;
	const char *parts[2] = {before + 1, last + 1};
	int value[2];
	for (int i = 0; i < 2; ++i) {
		const char *p = parts[i] + strspn(parts[i], " ");
		if (!isdigit((unsigned char)*p))
			return -1;
		value[i] = atoi(p);
		if (value[i] > 255)
			return -1;
	}
	return value[0] * 256 + value[1];
}

namespace {

// One line of the reply, CR removed; the end of the connection is fatal.
void read_reply_line(ftp_session *s)
{
	bool cut;
	if (conn_read_line(&s->control, s->line, sizeof(s->line), &cut) < 0)
		zl_error_msg_and_die("fgets(): connection closed by the server");
	s->line[strcspn(s->line, "\r")] = '\0';
	if (s->verbose)
		fprintf(stderr, "%s\n", s->line);
}

} // namespace

// With a null cmd nothing is sent and only a reply is read, as for the greeting and the end of a
// transfer.
int ftp_command(ftp_session *s, const char *cmd, const char *param)
{
	if (cmd) {
		char *request;
		int n = zl_xasprintf(&request, "%s%s\r\n", cmd, param ? param : "");
		conn_write(&s->control, request, (size_t)n);
		free(request);
	}
	// Lines before the first coded line are skipped; a multi-line reply
	// ends at the line that repeats its code followed by a blank.
	bool more;
	int code;
	do
		read_reply_line(s);
	while ((code = ftp_reply_code(s->line, &more)) < 0);
	while (more) {
		read_reply_line(s);
		bool again;
		// The code is compared first because again is set only for a coded line; a repeated "230-"
		// therefore keeps the loop going.
		more = !(ftp_reply_code(s->line, &again) == code && !again);
	}
	// A bare three-digit line has no separator to skip, so text then points at the NUL.
	s->text = s->line[3] ? s->line + 4 : s->line + 3;
	return code;
}

void ftp_login(ftp_session *s, const sockaddr_in *server, const char *user, const char *password)
{
	s->server = *server;
	conn_connect(&s->control, server);
	if (ftp_command(s, nullptr, nullptr) != 220)
		zl_error_msg_and_die("%s", s->text);
	int code = ftp_command(s, "USER ", user);
	// A server that wants no password answers USER with 230 at once, and PASS is left out.
	if (code == 331)
		code = ftp_command(s, "PASS ", password);
	if (code != 230)
		zl_error_msg_and_die("ftp login: %s", s->text);
}

bool ftp_size(ftp_session *s, const char *cmd, const char *path, long long *size)
{
	if (ftp_command(s, cmd, path) != 213)
		return false;
	if (!http_parse_decimal_size(s->text, size))
		zl_error_msg_and_die("SIZE value is garbage");
	return true;
}

void ftp_open_data(ftp_session *s, net_conn *data)
{
	if (ftp_command(s, "PASV", nullptr) != 227)
		zl_error_msg_and_die("PASV: %s", s->text);
	int port = ftp_pasv_port(s->text);
	if (port <= 0)
		zl_error_msg_and_die("PASV: %s", s->text);
	// Only the port is taken from the PASV reply; the host stays that of the control connection.
	sockaddr_in addr = s->server;
	addr.sin_port = htons((uint16_t)port);
	conn_connect(data, &addr);
}

void ftp_finish(ftp_session *s, net_conn *data)
{
	// The data connection is closed before waiting for the server's closing reply.
	conn_close(data);
	if (ftp_command(s, nullptr, nullptr) != 226)
		zl_error_msg_and_die("ftp error: %s", s->text);
	// The file is complete: whether the server answers QUIT no longer matters.
	conn_write(&s->control, "QUIT\r\n", 6);
	conn_close(&s->control);
}
