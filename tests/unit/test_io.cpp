#include <gtest/gtest.h>

#include <fcntl.h>

#include <string>
#include <vector>

#include "zl.h"

namespace {
std::vector<std::string> read_all_lines(const char *data, size_t len, bool chomped)
{
	FILE *fp = fmemopen((void *)data, len, "r");
	std::vector<std::string> lines;
	while (char *line = chomped ? zl_get_chomped_line_from_file(fp) : zl_get_line_from_file(fp)) {
		lines.emplace_back(line);
		free(line);
	}
	fclose(fp);
	return lines;
}
} // namespace

TEST(Io, LineReaders)
{
	const char data[] = "one\ntwo\0three\nlast";
	auto kept = read_all_lines(data, sizeof(data) - 1, false);
	EXPECT_EQ(kept, (std::vector<std::string>{"one\n", "two", "three\n", "last"}));
	auto chomped = read_all_lines(data, sizeof(data) - 1, true);
	EXPECT_EQ(chomped, (std::vector<std::string>{"one", "two", "three", "last"}));
	std::string long_line(1000, 'x');
	EXPECT_EQ(read_all_lines(long_line.data(), long_line.size(), true), std::vector<std::string>{long_line});
	EXPECT_TRUE(read_all_lines("", 0, true).empty());
}

TEST(Io, FullReadWriteAndCopy)
{
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	EXPECT_EQ(zl_full_write(p[1], "hello", 5), 5);
	close(p[1]);
	char buf[16];
	EXPECT_EQ(zl_full_read(p[0], buf, sizeof(buf)), 5);
	close(p[0]);

	ASSERT_EQ(pipe(p), 0);
	EXPECT_EQ(zl_full_write(p[1], "abc", 3), 3);
	close(p[1]);
	EXPECT_EQ(zl_copyfd_eof(p[0], -1), 3);
	close(p[0]);
}

TEST(Io, CopyFromUnreadableDescriptorFails)
{
	zl_applet_name = "t";
	int fd = open("/dev/null", O_WRONLY);
	testing::internal::CaptureStderr();
	EXPECT_EQ(zl_copyfd_eof(fd, -1), -1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "t: Read error: Bad file descriptor\n");
	close(fd);
}

TEST(Diagnostics, Forms)
{
	zl_applet_name = "rm";
	struct Case {
		int err;
		const char *fmt;
		const char *expected;
	} cases[] = {
		{ENOENT, nullptr, "rm: No such file or directory\n"},
		{ENOENT, "", "rm: No such file or directory\n"},
		{EACCES, "cannot remove `%s'", "rm: cannot remove `x': Permission denied\n"},
	};
	for (const auto &c : cases) {
		testing::internal::CaptureStderr();
		errno = c.err;
		zl_perror_msg(c.fmt, "x");
		EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
	}
	testing::internal::CaptureStderr();
	zl_error_msg("a %d", 1);
	zl_warn_ignoring_args(0);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "rm: a 1\n");
	EXPECT_EQ(zl_fclose_nonstdin(stdin), 0);
}

TEST(DiagnosticsDeathTest, ExitStatuses)
{
	zl_applet_name = "tty";
	EXPECT_EXIT(
		{
			zl_default_error_retval = 2;
			zl_error_msg_and_die("x");
		},
		testing::ExitedWithCode(2), "tty: x");
	EXPECT_EXIT(
		{
			freopen("/dev/full", "w", stdout);
			setvbuf(stdout, nullptr, _IOFBF, 4096);
			printf("data");
			zl_fflush_stdout_and_exit(0);
		},
		testing::ExitedWithCode(1), "");
}
