#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <sys/utsname.h>

#include "zl.h"

namespace {
std::string issue_output(const std::string &contents, const char *tty_name)
{
	char path[] = "/tmp/zl-issue-XXXXXX";
	int fd = mkstemp(path);
	EXPECT_GE(fd, 0);
	EXPECT_EQ(write(fd, contents.data(), contents.size()), (ssize_t)contents.size());
	close(fd);
	testing::internal::CaptureStdout();
	print_login_issue(path, tty_name);
	std::string out = testing::internal::GetCapturedStdout();
	unlink(path);
	return out;
}

std::string now_formatted(const char *format)
{
	time_t t = time(nullptr);
	struct tm tm;
	localtime_r(&t, &tm);
	char buf[64];
	strftime(buf, sizeof(buf), format, &tm);
	return buf;
}
} // namespace

TEST(SystemInfo, KernelRevision)
{
	struct utsname uts;
	ASSERT_EQ(uname(&uts), 0);
	int a = 0, b = 0, c = 0;
	sscanf(uts.release, "%d.%d.%d", &a, &b, &c);
	EXPECT_EQ(get_kernel_revision(), a * 65536 + b * 256 + c) << uts.release;
}

TEST(SystemInfo, LoginIssueEscapes)
{
	struct utsname uts;
	ASSERT_EQ(uname(&uts), 0);
	char host[256] = "", domain[256] = "";
	gethostname(host, sizeof(host) - 1);
	getdomainname(domain, sizeof(domain) - 1);
	struct Case {
		const char *contents, *tty;
		std::string expected;
	} cases[] = {
		{"\\n\n", nullptr, std::string(uts.nodename) + "\n\r"},
		{"\\s %r|\\v|%m", nullptr, std::string(uts.sysname) + " " + uts.release + "|" + uts.version + "|" + uts.machine},
		{"\\h %D \\o", nullptr, std::string(host) + " " + domain + " " + domain},
		{"on \\l%l.", "ttyS0", "on ttyS0ttyS0."},
		{"on \\l.", nullptr, "on ."},
		{"100%% \\\\ \\q", nullptr, "100% \\ q"},
		{"a\nb\n\n", nullptr, "a\n\rb\n\r\n\r"},
		{"end\\", nullptr, "end\\"},
		{"end%", nullptr, "end%"},
		{"", nullptr, ""},
	};
	for (const auto &c : cases)
		EXPECT_EQ(issue_output(c.contents, c.tty), "\r\n" + c.expected) << c.contents;

	// The clock may tick between the call and the check: accept either second.
	std::string before = now_formatted("%A, %d %B %Y|%H:%M:%S");
	std::string got = issue_output("\\d|%t", nullptr);
	std::string after = now_formatted("%A, %d %B %Y|%H:%M:%S");
	EXPECT_TRUE(got == "\r\n" + before || got == "\r\n" + after) << got;
}

TEST(SystemInfo, LoginIssueWithoutFile)
{
	testing::internal::CaptureStdout();
	print_login_issue("/nonexistent/issue", "tty1");
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "\r\n");
}
