// Applets run inside the shell instead of forked and executed: when the
// file an exec would start is this very executable and the applet it
// would pick is one of the in-process ones (core/inprocess.cpp), calling
// the applet's entry gives the same output and status without a fork.
#include "shell.h"
#include "inprocess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Device and inode of the running executable, looked up once.
bool is_this_executable(const struct stat &st)
{
	static int known; // 0 not yet looked up, 1 found, -1 not to be had
	static dev_t self_dev;
	static ino_t self_ino;
	if (!known) {
		struct stat self;
		int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
		known = fd >= 0 && fstat(fd, &self) == 0 ? 1 : -1;
		if (fd >= 0)
			close(fd);
		if (known > 0) {
			self_dev = self.st_dev;
			self_ino = self.st_ino;
		}
	}
	return known > 0 && st.st_dev == self_dev && st.st_ino == self_ino;
}

// Whether an exec of argv with envp passes the kernel's size limits for
// certain: every string below 128 KB and all of them, with their
// pointers, below the smallest total limit (also 128 KB). A command past
// that takes the exec, which then decides.
bool within_exec_limits(char **argv, char **envp)
{
	const size_t limit = 128 * 1024;
	size_t total = 0;
	char **lists[] = {argv, envp};
	for (char **list : lists)
		for (char **p = list; *p; ++p) {
			size_t n = strlen(*p) + 1;
			if (n >= limit)
				return false;
			total += n + sizeof(char *);
		}
	return total < limit;
}

} // namespace

// Whether the child of a command could set its assignments: one to a
// readonly variable is refused there with an error.
bool assigns_accepted(char **assigns)
{
	for (char **a = assigns; *a; ++a) {
		shell_var *v = find_var(*a);
		if (v && (v->flags & VAR_READONLY))
			return false;
	}
	return true;
}

// Whether an argument looks at a descriptor by number where the shell
// keeps its own (10 and up, close-on-exec, gone in a real program):
// test's -t N and the /proc/self/fd and /dev/fd names.
static bool names_shell_descriptor(char **argv)
{
	static const char *const fd_dirs[] = {"/proc/self/fd/", "/proc/thread-self/fd/", "/dev/fd/"};
	for (char **a = argv + 1; *a; ++a) {
		for (const char *dir : fd_dirs)
			if (!strncmp(*a, dir, strlen(dir)))
				return true;
		if (!strcmp(*a, "-t") && a[1] && atoi(a[1]) >= 10)
			return true;
	}
	return false;
}

const zl_applet *inprocess_target(char **argv, char **assigns, const char *path, int index, char ***envp)
{
	// The applet is chosen from the command word as dispatch chooses it.
	const char *name = argv[0][0] == '-' ? argv[0] + 1 : argv[0];
	for (const char *s = name; *s; ++s)
		if (*s == '/')
			name = s + 1;
	const zl_applet *applet = zl_inprocess_applet(name);
	if (!applet)
		return nullptr;
	// An assignment the child would refuse takes the child's way.
	if (!assigns_accepted(assigns) || names_shell_descriptor(argv))
		return nullptr;
	const char *file = first_exec_candidate(argv[0], path, index);
	struct stat st;
	if (!file || stat(file, &st) != 0 || !is_this_executable(st))
		return nullptr;
	*envp = collect_program_env(assigns);
	return within_exec_limits(argv, *envp) ? applet : nullptr;
}

int run_inprocess(const zl_applet *applet, int argc, char **argv, char **env, int flags)
{
	// The applet may write into its arguments; the shell still needs its own.
	char **args = (char **)arena_alloc((argc + 1) * sizeof(char *));
	for (int i = 0; i < argc; ++i)
		args[i] = arena_strdup(argv[i]);
	args[argc] = nullptr;

	// Interrupts wait until the applet is done, as they wait for a
	// foreground program; $? is set before a pending one is taken.
	defer_interrupts();
	flush_all();
	char **saved_environ = environ;
	environ = env;
	int wait_status = zl_inprocess_run(applet, argc, args, pipe_signal_handled());
	environ = saved_environ;
	int status = WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status) : WEXITSTATUS(wait_status);
	if (WIFSIGNALED(wait_status) && (flags & EVAL_EXIT_AFTER)) {
		// This process stood for the program: it ends the way the program would.
		signal(WTERMSIG(wait_status), SIG_DFL);
		raise(WTERMSIG(wait_status));
	}
	last_status = status;
	allow_interrupts();
	return status;
}
