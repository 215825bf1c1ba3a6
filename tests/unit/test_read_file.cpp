#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "zl.h"

namespace {

// Writes data into a pipe from a child, in pieces, so that reads come back
// short, and reads it all back.
std::string read_through_pipe(const std::string &data)
{
	int fds[2];
	EXPECT_EQ(pipe(fds), 0);
	pid_t pid = fork();
	if (pid == 0) {
		close(fds[0]);
		for (size_t i = 0; i < data.size(); i += 1000)
			zl_full_write(fds[1], data.data() + i, std::min<size_t>(1000, data.size() - i));
		_exit(0);
	}
	close(fds[1]);
	size_t len = 12345;
	char *text = zl_read_fd_to_end(fds[0], &len);
	close(fds[0]);
	waitpid(pid, nullptr, 0);
	EXPECT_NE(text, nullptr);
	if (!text)
		return "<null>";
	EXPECT_EQ(text[len], '\0');
	std::string got(text, len);
	free(text);
	return got;
}

TEST(ReadFdToEnd, ReadsEverythingAtAnySize)
{
	// Around the first buffer's size and a few times over it, with NUL bytes.
	for (size_t size : {0, 1, 4094, 4095, 4096, 8191, 70000}) {
		std::string data(size, 'x');
		for (size_t i = 0; i < size; i += 37)
			data[i] = (char)(i % 251);
		EXPECT_EQ(read_through_pipe(data), data) << "size " << size;
	}
}

TEST(ReadFdToEnd, ReadErrorGivesNullAndErrno)
{
	int fd = open(".", O_RDONLY | O_DIRECTORY);
	ASSERT_GE(fd, 0);
	size_t len;
	errno = 0;
	EXPECT_EQ(zl_read_fd_to_end(fd, &len), nullptr);
	EXPECT_EQ(errno, EISDIR);
	close(fd);
}

} // namespace
