// Removal of a half-written output file when the program ends early.
#include "compress/partial_output.h"

#include <csignal>

#include "zl.h"

namespace {

const char *volatile partial_path;
bool exit_hook_set;

void remove_partial_output()
{
	const char *path = partial_path;
	if (path)
		unlink(path);
}

void remove_and_exit(int)
{
	remove_partial_output();
	_exit(1);
}

} // namespace

void zl_partial_output_set(const char *path)
{
	if (!exit_hook_set) {
		atexit(remove_partial_output);
		exit_hook_set = true;
	}
	partial_path = path;
}

void zl_partial_output_done() { partial_path = nullptr; }

void zl_partial_output_catch_signals()
{
	static const int signals[] = {SIGINT, SIGTERM, SIGHUP};
	for (int sig : signals) {
		struct sigaction old;
		if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
			continue;
		struct sigaction sa = {};
		sa.sa_handler = remove_and_exit;
		sigemptyset(&sa.sa_mask);
		sigaction(sig, &sa, nullptr);
	}
}
