// sed -i: each file's new text goes to a temporary file in the same
// directory, which replaces the file only once it is completely written,
// flushed, synced and closed. Until then the file is untouched, and the
// temporary file is removed on every way out: an error that ends the
// program (exit handler) or SIGHUP, SIGINT, SIGQUIT, SIGPIPE or SIGTERM
// (a handler that removes it and then dies of the signal as before).
#include "sed.h"

#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

const int fatal_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM};

char temp_name[PATH_MAX + 8];
volatile sig_atomic_t temp_exists;
bool cleanup_installed;

void remove_temp(void)
{
	if (temp_exists)
		unlink(temp_name);
	temp_exists = 0;
}

void die_of_signal(int sig)
{
	if (temp_exists)
		unlink(temp_name);
	signal(sig, SIG_DFL);
	raise(sig);
}

void install_cleanup(void)
{
	if (cleanup_installed)
		return;
	cleanup_installed = true;
	atexit(remove_temp);
	struct sigaction sa = {};
	for (int sig : fatal_signals) {
		struct sigaction old;
		sigaction(sig, nullptr, &old);
		if (old.sa_handler == SIG_IGN) // an ignored signal stays ignored
			continue;
		sa.sa_handler = die_of_signal;
		sigaction(sig, &sa, nullptr);
	}
}

// Blocks the fatal signals while the temporary file comes and goes, so
// that the handler never sees a half-made name.
void block_signals(bool block, sigset_t *saved)
{
	if (block) {
		sigset_t set;
		sigemptyset(&set);
		for (int sig : fatal_signals)
			sigaddset(&set, sig);
		sigprocmask(SIG_BLOCK, &set, saved);
	} else {
		sigprocmask(SIG_SETMASK, saved, nullptr);
	}
}

// The temporary file beside name, with name's owner and mode; -1 on failure.
int make_temp(const char *name, const struct stat *st)
{
	if (snprintf(temp_name, sizeof temp_name, "%sXXXXXX", name) >= (int)sizeof temp_name) {
		errno = ENAMETOOLONG;
		return -1;
	}
	sigset_t saved;
	block_signals(true, &saved);
	int fd = mkstemp(temp_name);
	temp_exists = fd >= 0;
	block_signals(false, &saved);
	if (fd < 0)
		return -1;
	// The owner first: changing it may clear the set-id bits.
	if (fchown(fd, st->st_uid, st->st_gid) != 0 && errno != EPERM) {
		close(fd);
		return -1;
	}
	if (fchmod(fd, st->st_mode & 07777) != 0) {
		close(fd);
		return -1;
	}
	return fd;
}

} // namespace

void sed_edit_in_place(const char *name)
{
	install_cleanup();
	int fd = open(name, O_RDONLY);
	struct stat st;
	if (fd < 0 || fstat(fd, &st) != 0) {
		zl_perror_msg("%s", name);
		if (fd >= 0)
			close(fd);
		sed.status = 1;
		return;
	}
	if (!S_ISREG(st.st_mode)) {
		zl_error_msg("couldn't edit %s: not a regular file", name);
		close(fd);
		sed.status = 1;
		return;
	}
	int temp_fd = make_temp(name, &st);
	FILE *fp = temp_fd >= 0 ? fdopen(temp_fd, "w") : nullptr;
	if (!fp) {
		zl_perror_msg("couldn't open temporary file for %s", name);
		if (temp_fd >= 0)
			close(temp_fd);
		remove_temp();
		close(fd);
		sed.status = 1;
		return;
	}
	static char *buffer;
	if (!buffer)
		buffer = (char *)xmalloc(BUFSIZ * 16);
	setvbuf(fp, buffer, _IOFBF, BUFSIZ * 16);

	sed_output out = {fp, temp_name, false, nullptr};
	sed.out = &out;
	bool read_ok = sed_process_file(fd, name);
	sed.out = &sed_stdout;
	// A failed flush, sync or close is a write error: the exit handler
	// removes the temporary file and the original stays.
	if (fflush(fp) != 0 || ferror(fp) || fsync(temp_fd) != 0)
		sed_write_failed();
	if (fclose(fp) != 0)
		sed_write_failed();
	if (!read_ok) {
		remove_temp();
		sed.status = 1;
		return;
	}
	sigset_t saved;
	block_signals(true, &saved);
	if (rename(temp_name, name) != 0) {
		zl_perror_msg("cannot rename %s", temp_name);
		unlink(temp_name);
		sed.status = 1;
	}
	temp_exists = 0;
	block_signals(false, &saved);
}
