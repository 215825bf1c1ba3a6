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

// The file exec_program would start first: the name itself when it has a
// slash, else the first candidate from the command's PATH index on.
const char *exec_target(const char *name, const char *path, int index)
{
	if (strchr(name, '/'))
		return name;
	const char *cursor = path;
	char *candidate;
	for (int i = 0; (candidate = next_path_candidate(&cursor, name)); ++i)
		if (i >= index && !path_option)
			return candidate;
	return nullptr;
}

// The environment the program would get: the exported variables with the
// command's own assignments in their place or added.
char **program_environment(char **assigns)
{
	char **vars = collect_vars(VAR_EXPORTED, VAR_UNSET);
	int count = 0, extra = 0;
	while (vars[count])
		++count;
	while (assigns[extra])
		++extra;
	if (!extra)
		return vars;
	char **env = (char **)arena_alloc((count + extra + 1) * sizeof(char *));
	memcpy(env, vars, count * sizeof(char *));
	for (char **a = assigns; *a; ++a) {
		size_t name_len = strchrnul(*a, '=') - *a;
		int i = 0;
		while (i < count && !(strncmp(env[i], *a, name_len) == 0 && (env[i][name_len] == '=' || !env[i][name_len])))
			++i;
		env[i] = *a;
		if (i == count)
			++count;
	}
	env[count] = nullptr;
	return env;
}

} // namespace

const zl_applet *inprocess_target(char **argv, char **assigns, const char *path, int index)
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
	for (char **a = assigns; *a; ++a) {
		shell_var *v = find_var(*a);
		if (v && (v->flags & VAR_READONLY))
			return nullptr;
	}
	const char *file = exec_target(argv[0], path, index);
	struct stat st;
	if (!file || stat(file, &st) != 0 || !is_this_executable(st))
		return nullptr;
	return applet;
}

int run_inprocess(const zl_applet *applet, int argc, char **argv, char **assigns, int flags)
{
	// The applet may write into its arguments; the shell still needs its own.
	char **args = (char **)arena_alloc((argc + 1) * sizeof(char *));
	for (int i = 0; i < argc; ++i)
		args[i] = arena_strdup(argv[i]);
	args[argc] = nullptr;
	char **env = program_environment(assigns);

	// Interrupts wait until the applet is done, as they wait for a
	// foreground program; $? is set before a pending one is taken.
	defer_interrupts();
	flush_all();
	char **saved_environ = environ;
	environ = env;
	int wait_status = zl_run_inprocess(applet, argc, args);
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
