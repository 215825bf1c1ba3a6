// Descriptor and stream I/O that retries interrupted calls and reports
// failures in the common form.
#include "zl.h"

#include <cctype>
#include <fcntl.h>
#include <sys/select.h>

namespace {

// TMOUT, read anew on every call, ends the process after that many idle
// seconds: this is how an idle interactive shell is logged out.
void wait_readable_or_exit(int fd)
{
	const char *tmout = getenv("TMOUT");
	int seconds = tmout ? atoi(tmout) : 0;
	// An unset, non-numeric or negative TMOUT means no limit. A descriptor of FD_SETSIZE or more
	// does not fit in an fd_set, so it goes unwatched.
	if (seconds <= 0 || fd >= FD_SETSIZE)
		return;
	for (;;) {
		fd_set set;
		// Rebuilt on every turn because select overwrites both the set and, on Linux, the timeout;
		// an interrupted wait starts over in full.
		FD_ZERO(&set);
		FD_SET(fd, &set);
		struct timeval tv = {seconds, 0};
		int n = select(fd + 1, &set, nullptr, nullptr, &tv);
		if (n == 0) {
			printf("Shell exited due to idle timeout (%d seconds)\n", seconds);
			exit(0);
		}
		if (n > 0 && FD_ISSET(fd, &set))
			return;
		if (n < 0 && errno != EINTR)
			return; // let read() report the failure
	}
}

} // namespace

ssize_t safe_read(int fd, void *buf, size_t count)
{
	for (;;) {
		wait_readable_or_exit(fd);
		ssize_t n = read(fd, buf, count);
		if (n >= 0 || errno != EINTR)
			return n;
	}
}

ssize_t safe_write(int fd, const void *buf, size_t count)
{
	ssize_t n;
	do
		n = write(fd, buf, count);
	while (n < 0 && errno == EINTR);
	return n;
}

ssize_t zl_full_read(int fd, void *buf, size_t count)
{
	size_t total = 0;
	while (total < count) {
		ssize_t n = safe_read(fd, (char *)buf + total, count - total);
		// An error hides the bytes already read; a short count means end of file.
		if (n < 0)
			return n;
		if (n == 0)
			break;
		total += n;
	}
	return total;
}

ssize_t zl_full_write(int fd, const void *buf, size_t count)
{
	size_t total = 0;
	while (total < count) {
		ssize_t n = safe_write(fd, (const char *)buf + total, count - total);
		if (n < 0)
			return n;
		// A partial write moves on: of 10 bytes with 6 taken, the next call offers the last 4.
		total += n;
	}
	return count;
}

ssize_t zl_xread(int fd, void *buf, size_t count)
{
	// A plain read: unlike safe_read it ignores TMOUT, and an interrupted call is fatal.
	ssize_t n = read(fd, buf, count);
	if (n == -1)
		zl_perror_msg_and_die("Read error");
	return n;
}

void zl_xread_all(int fd, void *buf, size_t count)
{
	while (count) {
		ssize_t n = zl_xread(fd, buf, count);
		if (n == 0)
			zl_error_msg_and_die("Short read");
		buf = (char *)buf + n;
		count -= n;
	}
}

unsigned char zl_xread_char(int fd)
{
	unsigned char c;
	zl_xread_all(fd, &c, 1);
	return c;
}

off_t zl_copyfd_eof(int src_fd, int dst_fd)
{
	// Larger than a page: big copies then take fewer system calls.
	static char buf[64 * 1024];
	off_t total = 0;
	for (;;) {
		ssize_t n = safe_read(src_fd, buf, sizeof(buf));
		if (n == 0)
			return total;
		if (n < 0) {
			zl_perror_msg("Read error");
			return -1;
		}
		// A negative dst_fd only counts the input. zl_full_write gives either n or a negative
		// value, so less than n means failure.
		if (dst_fd >= 0 && zl_full_write(dst_fd, buf, n) < n) {
			zl_perror_msg("%s", zl_msg_write_error);
			return -1;
		}
		total += n;
	}
}

int zl_xopen(const char *pathname, int flags)
{
	// The mode matters only when flags ask for creation, and the umask narrows it.
	int fd = open(pathname, flags, 0777);
	if (fd < 0)
		zl_perror_msg_and_die("%s", pathname);
	return fd;
}

FILE *zl_xfopen(const char *path, const char *mode)
{
	FILE *fp = fopen(path, mode);
	if (!fp)
		zl_perror_msg_and_die("%s", path);
	return fp;
}

FILE *zl_wfopen(const char *path, const char *mode)
{
	FILE *fp = fopen(path, mode);
	if (!fp) {
		zl_perror_msg("%s", path);
		errno = 0;
	}
	return fp;
}

FILE *zl_wfopen_input(const char *path)
{
	// The first test compares addresses, so only the shared constant itself means stdin, not a
	// file that happens to have that name.
	if (path == zl_msg_standard_input || !*path || strcmp(path, "-") == 0)
		return stdin;
	return zl_wfopen(path, "r");
}

int zl_xprint_and_close_file(FILE *file)
{
	// The copy writes straight to descriptor 1, so text still buffered in stdout must go first to
	// keep the order.
	zl_xfflush_stdout();
	if (zl_copyfd_eof(fileno(file), 1) == -1)
		exit(zl_default_error_retval);
	return fclose(file);
}

int zl_xprint_file_by_name(const char *filename)
{
	FILE *fp = zl_wfopen(filename, "r");
	if (!fp)
		return -1;
	zl_xprint_and_close_file(fp);
	return 0;
}

int zl_ask_confirmation(void)
{
	int c, first = 0;
	// Reads the whole line, so that its rest does not answer the next question; "  yes" counts as
	// y, and an empty line or end of file as no.
	while ((c = getchar()) != EOF && c != '\n')
		if (!first && !isspace(c))
			first = c;
	return first == 'y' || first == 'Y';
}
