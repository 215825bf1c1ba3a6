// In-process applet runs: the list of applets safe to run inside the
// shell, and the frame that turns their exit into a return.
//
// An applet qualifies when it runs briefly, reads no standard input,
// changes no process state (directory, ids, signals, descriptors) and
// keeps no state from one run to the next that changes what it does.
#include "inprocess.h"
#include "dispatch.h"
#include "applet_names.h"

#include <csetjmp>
#include <csignal>
#include <stdio_ext.h>
#include <sys/wait.h>

namespace {

constexpr const char *inprocess_names[] = {
	"[", "basename", "dirname", "echo", "expr", "false", "test", "true",
};

constexpr int index_of(const char *name)
{
	for (size_t i = 0; i < applet_name_count; ++i)
		if (applet_name_compare(applet_names[i], name) == 0)
			return (int)i;
	return -1;
}

struct mark_table {
	bool inprocess[applet_name_count];
};

constexpr mark_table make_marks()
{
	mark_table t{};
	for (const char *name : inprocess_names)
		t.inprocess[index_of(name)] = true;
	return t;
}

constexpr bool all_listed_exist()
{
	for (const char *name : inprocess_names)
		if (index_of(name) < 0)
			return false;
	return true;
}

static_assert(all_listed_exist(), "every in-process applet must be in applets.def");

constexpr mark_table marks = make_marks();

struct inprocess_frame {
	sigjmp_buf env;
	int status;
};

inprocess_frame *running;
volatile sig_atomic_t pipe_broken; // zl_inprocess_pipe_catcher caught SIGPIPE for the applet
bool pipe_held;                    // SIGPIPE is held while the applet runs

bool pipe_signal_pending()
{
	if (pipe_broken)
		return true;
	if (!pipe_held)
		return false;
	sigset_t pending;
	sigpending(&pending);
	return sigismember(&pending, SIGPIPE);
}

} // namespace

const zl_applet *zl_inprocess_applet(const char *name)
{
	const zl_applet *applet = lookup_applet(name);
	return applet && marks.inprocess[applet - applets] ? applet : nullptr;
}

bool zl_inprocess_active;

void zl_inprocess_return(int status)
{
	running->status = status;
	siglongjmp(running->env, 1);
}

void zl_inprocess_pipe_catcher(int signo)
{
	if (running) {
		pipe_broken = 1;
		return;
	}
	// Handlers run with every signal held: the signal acts once this returns.
	struct sigaction dfl = {};
	dfl.sa_handler = SIG_DFL;
	sigaction(signo, &dfl, nullptr);
	raise(signo);
}

void zl_flush_before_message(void)
{
	int saved_errno = errno;
	fflush(stdout);
	if (running && pipe_signal_pending())
		zl_inprocess_return(zl_default_error_retval);
	errno = saved_errno;
}

int zl_inprocess_run(const zl_applet *applet, int argc, char **argv, bool pipe_handled)
{
	const char *saved_name = zl_applet_name;
	const zl_applet *saved_current = current_applet;
	bool had_error = ferror(stdout);
	fflush(stdout);

	// Unless the caller has SIGPIPE handled, it is held while the applet
	// runs: a write to a pipe without a reader then fails with EPIPE and
	// leaves the signal pending, which tells that the program would have
	// been killed there. An ignored SIGPIPE is inherited by a program too
	// and stays ignored here.
	sigset_t pipe_set, saved_mask;
	sigemptyset(&pipe_set);
	sigaddset(&pipe_set, SIGPIPE);
	pipe_held = !pipe_handled;
	pipe_broken = 0;
	if (pipe_held)
		sigprocmask(SIG_BLOCK, &pipe_set, &saved_mask);

	// What a fresh process starts with.
	zl_applet_name = applet->name;
	current_applet = applet;
	zl_default_error_retval = 1;
	const char *saved_rules = zl_opt_complementaly;
	const struct option *saved_long = zl_applet_long_options;
	optind = 0;

	inprocess_frame frame;
	frame.status = 0;
	running = &frame;
	zl_inprocess_active = true;
	if (sigsetjmp(frame.env, 0) == 0) {
		if (argc > 1 && strcmp(argv[1], "--help") == 0)
			zl_show_usage();
		frame.status = applet->entry(argc, argv);
	}
	zl_inprocess_active = false;

	// The exit of the program flushes its output; whatever a failed write
	// left in the buffer is dropped with it.
	if (fflush(stdout) != 0)
		__fpurge(stdout);
	bool write_failed = ferror(stdout) || ferror(stderr);
	if (!had_error)
		clearerr(stdout);
	int wait_status = W_EXITCODE(frame.status & 0xff, 0);
	// The applets write through the standard streams only, so a write
	// that met a pipe without a reader left an error indicator behind.
	if (write_failed && pipe_signal_pending()) {
		static const struct timespec no_wait = {0, 0};
		if (pipe_held)
			sigtimedwait(&pipe_set, nullptr, &no_wait);
		wait_status = SIGPIPE;
	}
	if (pipe_held)
		sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
	running = nullptr;
	pipe_held = false;
	pipe_broken = 0;

	zl_applet_name = saved_name;
	current_applet = saved_current;
	zl_default_error_retval = 1;
	zl_opt_complementaly = saved_rules;
	zl_applet_long_options = saved_long;
	optind = 0;
	return wait_status;
}
