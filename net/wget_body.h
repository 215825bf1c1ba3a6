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
void body_copy(net_conn *c, int out_fd, const body_spec *body);

// The output file: created (mode 0666 before the umask), emptied unless
// append is set; failure ends the program with the name and the error.
int output_open(const char *path, bool append);

// The output that exit removes unless output_complete() came first: a
// failed transfer must not leave a file that looks complete. Only a
// regular file is removed, never a device such as /dev/full or a FIFO.
void output_remove_on_failure(const char *path, int fd);
void output_complete(void);

// Closes the output; a failure is a write error.
void output_close(int fd);
