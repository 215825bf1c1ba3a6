// In-process applet runs: which applets qualify, and that every way an
// applet ends comes back to the caller with the program's status and the
// caller's state as it was.
#include <gtest/gtest.h>

#include "inprocess.h"
#include "dispatch.h"

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(Inprocess, OnlyTheBriefApplets)
{
	for (const char *name : {"[", "basename", "dirname", "echo", "expr", "false", "test", "true"})
		EXPECT_EQ(zl_inprocess_applet(name), lookup_applet(name)) << name;
	for (const char *name : {"sh", "zelkova", "cat", "ls", "sleep", "init", "", "frob"})
		EXPECT_EQ(zl_inprocess_applet(name), nullptr) << name;
}

namespace {

int returns_three(int, char **) { return 3; }
int dies_with_two(int, char **)
{
	zl_default_error_retval = 2;
	zl_error_msg_and_die("gone");
}
int flushes_and_exits(int, char **)
{
	printf("out");
	zl_fflush_stdout_and_exit(5);
}
int prints(int, char **)
{
	printf("some output\n");
	return 0;
}
// The message flushes the output first, which meets the broken pipe.
int prints_then_complains(int, char **)
{
	printf("some output\n");
	errno = ENOENT;
	zl_perror_msg("after %s", "output");
	return 0;
}

// A test entry runs under the table's echo entry (whose usage text it
// would show), or that entry itself.
int run(int (*entry)(int, char **), bool pipe_handled = false, const char *arg = nullptr)
{
	const zl_applet *echo = lookup_applet("echo");
	zl_applet applet = {echo->name, entry, 0};
	char name[] = "echo";
	char *argv[] = {name, (char *)arg, nullptr};
	return zl_inprocess_run(entry ? &applet : echo, arg ? 2 : 1, argv, pipe_handled);
}

int run_table_entry(const char *name)
{
	char copy[16];
	snprintf(copy, sizeof(copy), "%s", name);
	char *argv[] = {copy, nullptr};
	return zl_inprocess_run(lookup_applet(name), 1, argv, false);
}

// Runs body with descriptor fd on target (or closed for -1) meanwhile.
template <class F> void with_fd(int fd, int target, F body)
{
	fflush(nullptr);
	int saved = dup(fd);
	if (target >= 0)
		dup2(target, fd);
	else
		close(fd);
	body();
	dup2(saved, fd);
	close(saved);
}

} // namespace

TEST(Inprocess, EveryEndReturnsTheStatus)
{
	const char *name_before = zl_applet_name = "caller";
	int null_fd = open("/dev/null", O_WRONLY);
	with_fd(2, null_fd, [] {
		EXPECT_EQ(run(returns_three), W_EXITCODE(3, 0));
		EXPECT_EQ(run(dies_with_two), W_EXITCODE(2, 0));
		EXPECT_EQ(zl_default_error_retval, 1);
		EXPECT_EQ(run_table_entry("basename"), W_EXITCODE(1, 0)); // its usage
		EXPECT_EQ(run(nullptr, false, "--help"), W_EXITCODE(1, 0));
	});
	with_fd(1, null_fd, [] { EXPECT_EQ(run(flushes_and_exits), W_EXITCODE(5, 0)); });
	close(null_fd);
	EXPECT_EQ(zl_applet_name, name_before);
	EXPECT_FALSE(zl_inprocess_active);
}

TEST(Inprocess, AFullDeviceLeavesStdoutClean)
{
	int full = open("/dev/full", O_WRONLY);
	ASSERT_GE(full, 0);
	with_fd(1, full, [] {
		EXPECT_EQ(run(flushes_and_exits), W_EXITCODE(1, 0));
		EXPECT_EQ(run(prints), W_EXITCODE(0, 0));
		EXPECT_FALSE(ferror(stdout));
	});
	close(full);
}

TEST(Inprocess, APipeWithoutReaderEndsOnlyTheApplet)
{
	int pip[2];
	ASSERT_EQ(pipe(pip), 0);
	close(pip[0]);
	struct sigaction old, catcher = {};
	catcher.sa_handler = zl_inprocess_pipe_catcher;
	sigfillset(&catcher.sa_mask);
	for (bool handled : {false, true}) {
		signal(SIGPIPE, SIG_DFL);
		if (handled)
			sigaction(SIGPIPE, &catcher, &old);
		with_fd(1, pip[1], [&] {
			int status = run(prints, handled);
			EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << handled << " " << status;
			testing::internal::CaptureStderr();
			status = run(prints_then_complains, handled);
			EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
			EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << handled << " " << status;
			EXPECT_EQ(run(returns_three, handled), W_EXITCODE(3, 0));
		});
		sigset_t pending;
		sigpending(&pending);
		EXPECT_FALSE(sigismember(&pending, SIGPIPE));
	}
	signal(SIGPIPE, SIG_DFL);
	close(pip[1]);
}
