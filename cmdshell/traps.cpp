// Signal dispositions and traps.
#include "shell.h"
#include "inprocess.h"

volatile sig_atomic_t signals_pending;
volatile sig_atomic_t signal_seen[127];
volatile int wait_interruptible;
char *trap_action[128];

static char signal_mode[128];
static bool pipe_catcher_installed; // zl_inprocess_pipe_catcher stands for SIGPIPE's default
static int command_string_running;

void note_command_string(int on)
{
	command_string_running = on;
}

static void catch_signal(int signo)
{
	signal_seen[signo - 1] = 1;
	signals_pending = signo;
	if (wait_interruptible || (signo == SIGINT && !trap_action[SIGINT])) {
		if (!int_defer_depth)
			interrupt_action();
		int_waiting = 1;
	}
}

void set_signal_mode(int signo)
{
	int wanted = !trap_action[signo] ? SM_DEFAULT : *trap_action[signo] ? SM_CATCH : SM_IGNORE;
	if (is_root_shell && wanted == SM_DEFAULT) {
		switch (signo) {
		case SIGINT:
			if (opt_interactive == 1 || command_string_running || opt_stdin != 1)
				wanted = SM_CATCH;
			break;
		case SIGQUIT:
		case SIGTERM:
			if (opt_interactive == 1)
				wanted = SM_IGNORE;
			break;
		case SIGTSTP:
		case SIGTTOU:
			if (opt_monitor == 1)
				wanted = SM_IGNORE;
			break;
		}
	}
	char *mode = &signal_mode[signo];
	if (*mode == 0) {
		struct sigaction old;
		if (sigaction(signo, nullptr, &old) < 0)
			return;
		if (old.sa_handler == SIG_IGN) {
			if (opt_monitor == 1 && (signo == SIGTSTP || signo == SIGTTIN || signo == SIGTTOU))
				*mode = SM_IGNORE;
			else
				*mode = SM_HARD_IGNORE;
		} else {
			*mode = SM_RESET;
		}
	}
	if (*mode == SM_HARD_IGNORE || *mode == wanted)
		return;
	struct sigaction act;
	memset(&act, 0, sizeof(act));
	act.sa_handler = wanted == SM_CATCH ? catch_signal : wanted == SM_IGNORE ? SIG_IGN : SIG_DFL;
	sigfillset(&act.sa_mask);
	sigaction(signo, &act, nullptr);
	*mode = (char)wanted;
	if (signo == SIGPIPE)
		pipe_catcher_installed = false;
}

// Whether SIGPIPE needs no holding while an applet runs in-process: when
// it is ignored, or has its default action, for which zl_inprocess_pipe_catcher then
// stands in (it ends the shell just as the default would, except during
// an applet). A SIGPIPE trapped with an action is held instead: the
// program would not have run the shell's trap. (A held signal is never
// discarded, even an ignored one, so an ignored SIGPIPE is not held.)
bool pipe_signal_handled(void)
{
	if (trap_action[SIGPIPE])
		return !*trap_action[SIGPIPE]; // held only when trapped with an action
	char *mode = &signal_mode[SIGPIPE];
	if (*mode == 0) {
		struct sigaction old;
		if (sigaction(SIGPIPE, nullptr, &old) < 0)
			return false;
		*mode = old.sa_handler == SIG_IGN ? SM_HARD_IGNORE : SM_RESET;
	}
	if (*mode == SM_HARD_IGNORE)
		return true;
	if (!pipe_catcher_installed) {
		struct sigaction act;
		memset(&act, 0, sizeof(act));
		act.sa_handler = zl_inprocess_pipe_catcher;
		sigfillset(&act.sa_mask);
		sigaction(SIGPIPE, &act, nullptr);
		pipe_catcher_installed = true;
	}
	return true;
}

// The signals this shell catches: a program it starts must meet them
// with the default action.
void add_caught_signals(sigset_t *set)
{
	for (int signo = 1; signo < 128 && signo < NSIG; ++signo)
		if (signal_mode[signo] == SM_CATCH)
			sigaddset(set, signo);
	if (pipe_catcher_installed)
		sigaddset(set, SIGPIPE);
}

void ignore_signal(int signo)
{
	if (signal_mode[signo] != SM_IGNORE && signal_mode[signo] != SM_HARD_IGNORE)
		signal(signo, SIG_IGN);
	signal_mode[signo] = SM_HARD_IGNORE;
}

void run_traps(void)
{
	int saved = last_status;
	for (;;) {
		signals_pending = 0;
		int signo = 1;
		while (signo < 128 && !signal_seen[signo - 1])
			++signo;
		if (signo >= 128)
			break;
		signal_seen[signo - 1] = 0;
		if (trap_action[signo] && *trap_action[signo]) {
			run_text(trap_action[signo]);
			last_status = saved;
		}
	}
}

// In a forked child: traps with an action are cleared (ignored ones stay).
void reset_traps(void)
{
	for (int signo = 1; signo < 128; ++signo) {
		if (trap_action[signo] && *trap_action[signo]) {
			free(trap_action[signo]);
			trap_action[signo] = nullptr;
			if (signo < 128)
				set_signal_mode(signo);
		}
	}
	if (trap_action[0] && *trap_action[0]) {
		free(trap_action[0]);
		trap_action[0] = nullptr;
	}
}

// The trap builtin's change of one signal.
void set_trap(int signo, const char *action)
{
	defer_interrupts();
	char *copy = action ? heap_strdup(action) : nullptr;
	free(trap_action[signo]);
	trap_action[signo] = copy;
	if (signo)
		set_signal_mode(signo);
	allow_interrupts();
}
