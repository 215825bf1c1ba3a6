// wget and ftpget: the body copy. A body is complete only when all its
// announced bytes, or its last (empty) chunk, arrived; the end of the
// connection before that is a failed transfer, never a short file.
#include "zl.h"
#include "net/wget_body.h"
#include "net/wget_http.h"
#include "net/wget_progress.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

char copy_buf[65536];

// Copies up to limit bytes (limit < 0: up to the end of the connection);
// returns the count copied.
long long copy_some(net_conn *c, int out_fd, long long limit)
{
	long long copied = 0;
	while (limit < 0 || copied < limit) {
		size_t want = sizeof(copy_buf);
		if (limit >= 0 && limit - copied < (long long)want)
			want = (size_t)(limit - copied);
		size_t got = conn_read(c, copy_buf, want);
		if (got == 0)
			break;
		if (zl_full_write(out_fd, copy_buf, got) != (ssize_t)got)
			net_transfer_failed(true, "write error");
		copied += (long long)got;
		progress_add((long long)got);
	}
	return copied;
}

[[noreturn]] void chunked_body_cut_short(void)
{
	net_transfer_failed(false, "connection closed before the last chunk");
}

// The size line of the next chunk; the end of the connection or a line
// that is no hexadecimal size ends the program.
long long next_chunk_size(net_conn *c)
{
	char line[512];
	bool cut;
	if (conn_read_line(c, line, sizeof(line), &cut) < 0)
		chunked_body_cut_short();
	long long size;
	if (cut || !http_parse_chunk_size(line, &size)) {
		line[strcspn(line, "\r")] = '\0';
		net_transfer_failed(false, "chunk size %s is garbage", line);
	}
	return size;
}

} // namespace

void body_copy(net_conn *c, int out_fd, const body_spec *body)
{
	if (!body->chunked) {
		long long got = copy_some(c, out_fd, body->size_known ? body->size : -1);
		if (body->size_known && got < body->size)
			net_transfer_failed(false, "connection closed after %lld of %lld bytes", got, body->size);
		return;
	}
	for (long long size = next_chunk_size(c); size > 0; size = next_chunk_size(c)) {
		if (copy_some(c, out_fd, size) < size)
			chunked_body_cut_short();
		// The chunk's data ends with CR LF before the next size line.
		char line[512];
		bool cut;
		if (conn_read_line(c, line, sizeof(line), &cut) < 0)
			chunked_body_cut_short();
		if (!http_blank_line(line))
			net_transfer_failed(false, "chunk longer than its size");
	}
}

namespace {

const char *unfinished_output;

void remove_unfinished_output(void)
{
	if (unfinished_output)
		unlink(unfinished_output);
}

} // namespace

int output_open(const char *path, bool append)
{
	int fd = open(path, O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0666);
	if (fd < 0)
		zl_perror_msg_and_die("%s", path);
	return fd;
}

void output_remove_on_failure(const char *path, int fd)
{
	struct stat st;
	if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode))
		return;
	unfinished_output = path;
	atexit(remove_unfinished_output);
}

void output_complete(void)
{
	unfinished_output = nullptr;
}

void output_close(int fd)
{
	if (fd > 2 && close(fd) < 0)
		zl_perror_msg_and_die("write error");
}
