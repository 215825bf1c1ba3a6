// wget and ftpget: copying a response body or an FTP data stream into
// the output, plain, of a known length, or in HTTP chunks.
#pragma once

#include "net/wget_conn.h"

struct body_spec {
	bool chunked;     // HTTP chunks, each with its size line
	bool size_known;  // size bytes are due (not for chunks)
	long long size;
};

// Copies the body to out_fd, counting it on the progress bar. A body cut
// short, a garbage chunk size or a failed write ends the program: only a
// body that arrived whole returns.
void copy_body(net_conn *c, int out_fd, const body_spec *body);

// The output file: created (mode 0666 before the umask), emptied unless
// append is set; failure ends the program with the name and the error.
int open_output(const char *path, bool append);

// A file that exit removes unless remove_at_exit(nullptr) came first: a
// failed transfer must not leave a file that looks complete.
void remove_at_exit(const char *path);

// Closes the output; a failure is a write error.
void close_output(int fd);
