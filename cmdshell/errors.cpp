// How the shell unwinds.
//
// Every shell error, exit request and interrupt unwinds to the innermost
// catching point with siglongjmp. The shell is built without C++
// exceptions, and an interrupt must be able to unwind straight out of the
// SIGINT handler while a read or wait blocks: siglongjmp is the one
// mechanism that is safe there. The price is a rule for every function
// that can be unwound: its frame owns nothing. No object with a
// destructor, no heap pointer that only the frame knows: memory lives on
// the shell stack (released by popping a mark) or in global structures,
// and a site that must clean up (a heap copy, a saved descriptor) installs
// its own catching point, cleans up and passes the exception on.
//
// Updates of shared structures run between defer_interrupts and
// allow_interrupts; a signal arriving then only sets int_waiting, and the
// interrupt is raised when the outermost deferral ends. The jump buffers
// do not save the signal mask (sigsetjmp with 0): the interrupt action
// unblocks all signals itself before it raises.
#include "shell.h"

catch_frame *catch_point;
volatile int exception_kind;
volatile int int_defer_depth;
volatile sig_atomic_t int_waiting;

int last_status;
int cmdsub_status;
int exec_failure_status;
const char *dollar_zero = "sh";
const char *diag_name;
int command_start_line;
pid_t shell_pid;
int is_root_shell;

void throw_exception(int kind)
{
	int_defer_depth = int_defer_depth + 1;
	exception_kind = kind;
	siglongjmp(catch_point->env, 1);
}

void interrupt_action(void)
{
	int_waiting = 0;
	sigset_t all;
	sigemptyset(&all);
	sigprocmask(SIG_SETMASK, &all, nullptr);
	if (signal_seen[SIGINT - 1] && !trap_action[SIGINT]) {
		if (!(is_root_shell && opt_interactive)) {
			signal(SIGINT, SIG_DFL);
			raise(SIGINT);
		}
		throw_exception(EXC_INTERRUPT);
	}
	throw_exception(EXC_SIGNAL);
}

void force_allow_interrupts(void)
{
	int_defer_depth = 0;
	if (int_waiting)
		interrupt_action();
}

static void print_diag_prefix(void)
{
	if (diag_name)
		fprintf(stderr, "%s: %d: ", diag_name, command_start_line);
	else
		fprintf(stderr, "%s: ", dollar_zero);
}

// The prefix of a message as print_diag_prefix writes it, on the shell
// stack, for a process that must not use the shell's streams.
char *diag_prefix_text(void)
{
	const char *name = diag_name ? diag_name : dollar_zero;
	size_t size = strlen(name) + 16;
	char *text = (char *)arena_alloc(size);
	if (diag_name)
		snprintf(text, size, "%s: %d: ", name, command_start_line);
	else
		snprintf(text, size, "%s: ", name);
	return text;
}

static void vreport(const char *fmt, va_list ap)
{
	defer_interrupts();
	fflush(stdout);
	print_diag_prefix();
	vfprintf(stderr, fmt, ap);
	allow_interrupts();
	write_out_char('\n', stderr);
}

void shell_warn(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vreport(fmt, ap);
	va_end(ap);
}

void shell_error(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vreport(fmt, ap);
	va_end(ap);
	flush_all();
	throw_exception(EXC_ERROR);
}

void shell_exec_error(int kind, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vreport(fmt, ap);
	va_end(ap);
	flush_all();
	throw_exception(kind);
}

void syntax_error(const char *message)
{
	shell_error("Syntax error: %s", message);
}

// ------------------------------------------------------------------ output

void write_out_text(const char *s)
{
	defer_interrupts();
	fputs(s, stdout);
	allow_interrupts();
}

void write_out_format(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	defer_interrupts();
	vfprintf(stdout, fmt, ap);
	allow_interrupts();
	va_end(ap);
}

void write_err_text(const char *s)
{
	defer_interrupts();
	fputs(s, stderr);
	fflush(stderr);
	allow_interrupts();
}

void write_out_char(int c, FILE *stream)
{
	defer_interrupts();
	putc(c, stream);
	fflush(stream);
	allow_interrupts();
}

void flush_all(void)
{
	defer_interrupts();
	fflush(stdout);
	fflush(stderr);
	allow_interrupts();
}

int format_into(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	defer_interrupts();
	int n = vsnprintf(buf, size, fmt, ap);
	allow_interrupts();
	va_end(ap);
	return n;
}
