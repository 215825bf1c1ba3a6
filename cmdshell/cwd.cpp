// The shell's record of its current directory: the logical path (as cd
// reached it, through links) and the physical one.
#include "shell.h"

char *logical_cwd;
char *physical_cwd;

static char *current_directory(void)
{
	char *buf = getcwd(nullptr, 0);
	return buf ? buf : heap_strdup("");
}

void update_pwd(const char *path, int set_old)
{
	defer_interrupts();
	if (set_old)
		set_var("OLDPWD", logical_cwd ? logical_cwd : "", VAR_EXPORTED);
	free(physical_cwd);
	physical_cwd = nullptr;
	if (!path || (logical_cwd && !strcmp(path, logical_cwd))) {
		physical_cwd = current_directory();
		if (!path) {
			free(logical_cwd);
			logical_cwd = heap_strdup(physical_cwd);
		}
	} else {
		char *copy = heap_strdup(path);
		free(logical_cwd);
		logical_cwd = copy;
	}
	set_var("PWD", logical_cwd, VAR_EXPORTED);
	allow_interrupts();
}
