// Starting inittab entries and waiting for them.
#include "zl.h"
#include "init.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>

namespace {

const int child_default_signals[] = {SIGUSR1, SIGUSR2, SIGINT, SIGTERM, SIGHUP, SIGCONT, SIGSTOP, SIGTSTP};

// Commands that need the shell's syntax run through the shell.
const char shell_characters[] = "~`!$^&*()=|\\{}[];\"'<>?";

[[noreturn]] void exec_command(const inittab_entry *entry)
{
	char text[sizeof(entry->command) + 8];
	char *argv[256];
	int argc = 0;
	if (strpbrk(entry->command, shell_characters)) {
		snprintf(text, sizeof(text), "exec %s", entry->command);
		argv[argc++] = (char *)"/bin/sh";
		argv[argc++] = (char *)"-c";
		argv[argc++] = text;
	} else {
		safe_strncpy(text, entry->command, sizeof(text));
		for (char *word = strtok(text, " \t"); word && argc < 255; word = strtok(nullptr, " \t"))
			argv[argc++] = word;
	}
	argv[argc] = nullptr;
	if (argc == 0)
		_exit(255);

	// "-/bin/sh" runs /bin/sh as a login shell: its first argument is "-sh".
	const char *path = argv[0];
	if (*path == '-') {
		++path;
		const char *base = strrchr(path, '/');
		base = base ? base + 1 : path;
		char *login = (char *)malloc(strlen(base) + 2);
		if (login) {
			login[0] = '-';
			strcpy(login + 1, base);
			argv[0] = login;
		} else {
			init_log(INIT_TO_BOTH, "%s", zl_msg_memory_exhausted);
			argv[0] = (char *)path;
		}
	}

	if (entry->kind == INIT_ASKFIRST) {
		static const char prompt[] = "\nPlease press Enter to activate this console. ";
		zl_full_write(1, prompt, sizeof(prompt) - 1);
		char c;
		while (safe_read(0, &c, 1) == 1 && c != '\n')
			;
	}
	init_log(INIT_TO_LOG, "Starting pid %d, console %s: '%s'", (int)getpid(), entry->terminal, path);
	execv(path, argv);
	init_log(INIT_TO_BOTH, "Bummer, could not run '%s': %m", path);
	_exit(255);
}

// The middle process of a waited entry: waits for the command, then gives
// the terminal back to a fresh session if the command left it owning it.
[[noreturn]] void supervise(pid_t command)
{
	signal(SIGINT, SIG_IGN);
	signal(SIGTSTP, SIG_IGN);
	signal(SIGQUIT, SIG_IGN);
	signal(SIGCHLD, SIG_DFL);
	while (waitpid(command, nullptr, 0) < 0 && errno == EINTR)
		;
	if (tcgetpgrp(0) == getpid()) {
		pid_t taker = fork();
		if (taker == 0) {
			setsid();
			ioctl(0, TIOCSCTTY, 1);
			_exit(0);
		}
		if (taker > 0)
			while (waitpid(taker, nullptr, 0) < 0 && errno == EINTR)
				;
	}
	_exit(0);
}

[[noreturn]] void run_child(const inittab_entry *entry, const sigset_t *saved_mask)
{
	close(0);
	close(1);
	close(2);
	for (int sig : child_default_signals)
		signal(sig, SIG_DFL);
	sigprocmask(SIG_SETMASK, saved_mask, nullptr);
	setsid();
	if (device_open(entry->terminal, O_RDWR) < 0) {
		log_terminal_failure(entry->terminal);
		_exit(1);
	}
	configure_terminal(0);
	dup2(0, 1);
	dup2(0, 2);
	if (entry->kind & INIT_WAITED_KINDS) {
		pid_t command = fork();
		if (command < 0) {
			init_log(INIT_TO_BOTH, "Can't fork!");
			_exit(1);
		}
		if (command > 0)
			supervise(command);
	}
	exec_command(entry);
}

} // namespace

void log_terminal_failure(const char *terminal)
{
	struct stat st;
	if (stat(terminal, &st) < 0 && errno == ENOENT)
		init_log(INIT_TO_BOTH, "device '%s' does not exist.", terminal);
	else
		init_log(INIT_TO_BOTH, "Bummer, can't open %s", terminal);
}

void configure_terminal(int fd)
{
	struct termios tty;
	if (tcgetattr(fd, &tty) != 0)
		return;
	tty.c_cc[VINTR] = 3;
	tty.c_cc[VQUIT] = 28;
	tty.c_cc[VERASE] = 127;
	tty.c_cc[VKILL] = 21;
	tty.c_cc[VEOF] = 4;
	tty.c_cc[VSTART] = 17;
	tty.c_cc[VSTOP] = 19;
	tty.c_cc[VSUSP] = 26;
	tty.c_iflag = ICRNL | IXON | IXOFF;
	tty.c_oflag = OPOST | ONLCR;
	tty.c_cflag &= CBAUD | CBAUDEX | CSIZE | CSTOPB | PARENB | PARODD;
	tty.c_cflag |= CREAD | HUPCL | CLOCAL;
	tty.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
	tty.c_line = 0;
	tcsetattr(fd, TCSANOW, &tty);
}

int start_entry(const inittab_entry *entry)
{
	// Every signal is held until the child has its default dispositions:
	// one sent to it meanwhile must not run init's handlers in it, or be
	// lost, but act on the child once they are in place.
	sigset_t all, saved;
	sigfillset(&all);
	sigprocmask(SIG_BLOCK, &all, &saved);
	pid_t pid = fork();
	if (pid == 0)
		run_child(entry, &saved);
	sigprocmask(SIG_SETMASK, &saved, nullptr);
	return pid > 0 ? pid : 0;
}

// Waits until pid is reaped, handling requests that arrive meanwhile.
void wait_for_pid(int pid)
{
	if (pid <= 0)
		return;
	++init_busy;
	for (;;) {
		int r = waitpid(pid, nullptr, WNOHANG);
		if (r == pid || (r < 0 && errno == ECHILD))
			break;
		init_wait_for_event();
		init_handle_requests();
	}
	--init_busy;
}

void run_entries(unsigned kind)
{
	for (inittab_entry *e = init_entries, *next; e; e = next) {
		next = e->next;
		if (e->kind != kind)
			continue;
		if (kind & INIT_WAITED_KINDS) {
			wait_for_pid(start_entry(e));
			next = e->next;
			remove_entry(e);
		} else if (kind == INIT_ONCE) {
			start_entry(e);
			remove_entry(e);
		} else if (e->pid == 0) {
			e->pid = start_entry(e);
		}
	}
}

int reap_children(void)
{
	int pid, reaped = 0;
	while ((pid = waitpid(-1, nullptr, WNOHANG)) > 0) {
		++reaped;
		for (inittab_entry *e = init_entries; e; e = e->next) {
			if (e->pid == pid) {
				e->pid = 0;
				init_log(INIT_TO_LOG, "Process '%s' (pid %d) exited.  Scheduling it for restart.",
					 e->command, pid);
			}
		}
	}
	return pid < 0 && errno == ECHILD && !reaped ? -1 : reaped;
}
