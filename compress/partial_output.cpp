// The output file being made: writing it, and removing it when the
// program ends before it is complete.
#include "compress/partial_output.h"

#include <csignal>
#include <fcntl.h>

#include "zl.h"

namespace {

// Null when there is nothing to remove. It keeps the caller's pointer, so the string must stay
// valid until gz_partial_output_done or exit.
const char *volatile partial_path;
bool exit_hook_set;
const int terminating_signals[] = {SIGINT, SIGTERM, SIGHUP};

void remove_partial_output()
{
	const char *path = partial_path;
	if (path)
		unlink(path);
}

void remove_and_exit(int)
{
	remove_partial_output();
	// exit would run the atexit hooks and flush stdio, which is not async-signal-safe; unlink and
	// _exit are.
	_exit(1);
}

} // namespace

int gz_partial_output_open(const char *path, int flags, mode_t mode)
{
	if (!exit_hook_set) {
		atexit(remove_partial_output);
		exit_hook_set = true;
	}
	sigset_t held, old;
	sigemptyset(&held);
	for (int sig : terminating_signals)
		sigaddset(&held, sig);
	sigprocmask(SIG_BLOCK, &held, &old);
	int fd = open(path, flags, mode);
	int saved = errno;
	// A failed open marks nothing: with O_EXCL, a file that already existed is not removed.
	if (fd >= 0)
		partial_path = path;
	sigprocmask(SIG_SETMASK, &old, nullptr);
	errno = saved;
	return fd;
}

void gz_partial_output_done() { partial_path = nullptr; }

void gz_partial_output_catch_signals()
{
	for (int sig : terminating_signals) {
		struct sigaction old;
		// Under nohup, for example, SIGHUP stays ignored.
		if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
			continue;
		struct sigaction sa = {};
		sa.sa_handler = remove_and_exit;
		sigemptyset(&sa.sa_mask);
		sigaction(sig, &sa, nullptr);
	}
}

bool gz_write_output(int fd, const void *p, size_t n)
{
	// The cast keeps the comparison signed: -1 converted to size_t would be huge and pass as a
	// full write.
	if (zl_full_write(fd, p, n) < (ssize_t)n) {
		zl_perror_msg("write");
		return false;
	}
	return true;
}
