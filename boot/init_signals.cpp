// init's signals. The handlers only note a request; init acts on it where
// it waits (for a child or for its next pass), with every handled signal
// blocked everywhere else. So no action runs inside another, and a request
// that arrives while init is busy is acted on as soon as it waits again.
#include "zl.h"
#include "init.h"

#include <fcntl.h>
#include <sys/reboot.h>
#include <sys/wait.h>
#include <sys/select.h>

bool init_started;
int init_busy;

namespace {

volatile sig_atomic_t pending[NSIG];
volatile sig_atomic_t continued;
sigset_t wait_mask; // the mask while waiting: every handled signal open
bool going_down;

const int handled_signals[] = {SIGHUP, SIGUSR1, SIGUSR2, SIGINT, SIGTERM, SIGCONT, SIGTSTP, SIGCHLD};

void note_signal(int sig)
{
	pending[sig] = 1;
	if (sig == SIGCONT)
		continued = 1;
}

bool take(int sig)
{
	if (!pending[sig])
		return false;
	pending[sig] = 0;
	return true;
}

// Stopped by SIGTSTP: stay stopped until SIGCONT.
void stay_stopped(void)
{
	continued = 0;
	while (!continued)
		sigsuspend(&wait_mask);
	continued = 0;
	pending[SIGCONT] = 0;
}

[[noreturn]] void reboot_after_going_down(int command, const char *message)
{
	bring_system_down();
	init_log(INIT_TO_BOTH, "%s", message);
	sync();
	sleep(2);
	init_reboot(command);
	init_sleep_forever();
}

// SIGHUP during start-up: bring the system down and become the program of
// the first "restart" entry.
void restart(void)
{
	inittab_entry *e = init_entries;
	while (e && e->kind != INIT_RESTART)
		e = e->next;
	if (!e)
		return;
	bring_system_down();
	sigset_t all;
	sigemptyset(&all);
	sigprocmask(SIG_SETMASK, &all, nullptr);
	close(0);
	close(1);
	close(2);
	if (device_open(e->terminal, O_RDWR) < 0) {
		log_terminal_failure(e->terminal);
		reboot_after_going_down(RB_HALT_SYSTEM, "The system is halted. Press Reset or turn off power");
	}
	configure_terminal(0);
	dup2(0, 1);
	dup2(0, 2);
	char *argv[] = {e->command, nullptr};
	execv(e->command, argv);
	init_log(INIT_TO_BOTH, "exec of '%s' failed: %m", e->command);
	sync();
	sleep(2);
	init_reboot(RB_HALT_SYSTEM);
	init_sleep_forever();
}

void reload(void)
{
	init_log(INIT_TO_LOG, "Reloading /etc/inittab");
	for (inittab_entry *e = init_entries; e; e = e->next)
		e->kind = INIT_ONCE;
	read_inittab();
	for (inittab_entry *e = init_entries, *next; e; e = next) {
		next = e->next;
		if ((e->kind & INIT_ONE_SHOT_KINDS) && e->pid == 0)
			remove_entry(e);
	}
	run_entries(INIT_RESPAWN);
}

} // namespace

void init_catch_signals(void)
{
	struct sigaction sa = {};
	sa.sa_handler = note_signal;
	sigset_t block;
	sigemptyset(&block);
	for (int sig : handled_signals) {
		sigaction(sig, &sa, nullptr);
		sigaddset(&block, sig);
	}
	sigprocmask(SIG_BLOCK, &block, &wait_mask);
	for (int sig : handled_signals)
		sigdelset(&wait_mask, sig);
}

void init_wait_for_event(long milliseconds)
{
	struct timespec ts = {milliseconds / 1000, milliseconds % 1000 * 1000000};
	pselect(0, nullptr, nullptr, nullptr, milliseconds < 0 ? nullptr : &ts, &wait_mask);
}

void init_handle_requests(void)
{
	if (going_down)
		return;
	if (take(SIGTSTP))
		stay_stopped();
	if (take(SIGTERM))
		reboot_after_going_down(RB_AUTOBOOT, "Please stand by while rebooting the system.");
	if (take(SIGUSR1))
		reboot_after_going_down(RB_HALT_SYSTEM, "The system is halted. Press Reset or turn off power");
	if (take(SIGUSR2))
		reboot_after_going_down(RB_POWER_OFF, "The system is halted. Press Reset or turn off power");
	if (!init_started && take(SIGHUP))
		restart();
	if (init_busy)
		return; // reload and ctrl-alt-del wait until the current run is over
	if (take(SIGHUP))
		reload();
	if (take(SIGINT))
		run_entries(INIT_CTRLALTDEL);
}

void bring_system_down(void)
{
	going_down = true;
	run_entries(INIT_SHUTDOWN);
	// Everything stays blocked from here on; the shutdown entries are done.
	init_reboot(RB_ENABLE_CAD);
	init_log(INIT_TO_BOTH, "The system is going down NOW !!");
	sync();
	init_log(INIT_TO_BOTH, "Sending SIGTERM to all processes.");
	kill(-1, SIGTERM);
	sleep(1);
	sync();
	init_log(INIT_TO_BOTH, "Sending SIGKILL to all processes.");
	kill(-1, SIGKILL);
	sleep(1);
	sync();
}

// Still process 1: orphans keep arriving and are reaped.
void init_sleep_forever(void)
{
	for (;;) {
		while (waitpid(-1, nullptr, WNOHANG) > 0)
			;
		sleep(1);
	}
}
