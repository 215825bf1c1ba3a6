// wget and ftpget: the FTP control connection: commands, replies, login
// and the passive data connection.
#pragma once

#include <netinet/in.h>

#include "net/wget_conn.h"

// The login used when none is given.
extern const char *const ftp_anonymous_user;
extern const char *const ftp_anonymous_password;

struct ftp_session {
	net_conn control;
	sockaddr_in server;
	bool verbose;      // reply lines echoed on standard error
	char line[512];    // the last reply's final line
	const char *text;  // its text after the code (inside line)
};

// The code of a reply line (three digits, then a blank, a '-' or the end),
// with *more set for the '-' of a multi-line reply's first line; -1 for
// any other line.
int ftp_reply_code(const char *line, bool *more);

// The data port of a PASV reply text: the last two of its comma-separated
// numbers, the first times 256 plus the second; -1 when they are missing
// or above 255.
int ftp_pasv_port(const char *text);

// Sends cmd and param (either may be null) with CR LF, then reads the whole
// reply; returns its code. The end of the connection ends the program.
int ftp_command(ftp_session *s, const char *cmd, const char *param);

// Connects, reads the greeting and logs in; any failure ends the program.
void ftp_login(ftp_session *s, const sockaddr_in *server, const char *user, const char *password);

// PASV, then the data connection to the control connection's address.
void ftp_open_data(ftp_session *s, net_conn *data);

// After the data: the transfer must be reported complete (226); QUIT.
void ftp_finish(ftp_session *s, net_conn *data);

// The file's size by SIZE (cmd is "SIZE " and the path follows): false
// when the server does not give it; a garbage number ends the program.
bool ftp_size(ftp_session *s, const char *cmd, const char *path, long long *size);
