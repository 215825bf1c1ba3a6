// The builtin table: class digit and name of every command the shell
// runs itself, sorted by name for bisection.
#include "shell.h"

// Entry functions (builtins*.cpp); a null entry is not run as a builtin.
int colon_builtin(int argc, char **argv);
int false_builtin(int argc, char **argv);
int break_builtin(int argc, char **argv);
int return_builtin(int argc, char **argv);
int exit_builtin(int argc, char **argv);
int eval_builtin(int argc, char **argv);
int exec_builtin(int argc, char **argv);
int set_builtin(int argc, char **argv);
int shift_builtin(int argc, char **argv);
int export_builtin(int argc, char **argv);
int unset_builtin(int argc, char **argv);
int local_builtin(int argc, char **argv);
int let_builtin(int argc, char **argv);
int alias_builtin(int argc, char **argv);
int unalias_builtin(int argc, char **argv);
int dot_builtin(int argc, char **argv);
int wait_builtin(int argc, char **argv);
int trap_builtin(int argc, char **argv);
int true_builtin(int argc, char **argv);
int cd_builtin(int argc, char **argv);
int pwd_builtin(int argc, char **argv);
int fg_builtin(int argc, char **argv);
int jobs_builtin(int argc, char **argv);
int kill_builtin(int argc, char **argv);
int hash_builtin(int argc, char **argv);
int help_builtin(int argc, char **argv);
int read_builtin(int argc, char **argv);
int times_builtin(int argc, char **argv);
int type_builtin(int argc, char **argv);
int ulimit_builtin(int argc, char **argv);
int umask_builtin(int argc, char **argv);

#define B(digit_name, fn) {digit_name, fn}
static const builtin_entry builtin_table[] = {
	B("3.", dot_builtin), B("3:", colon_builtin), B("6alias", alias_builtin), B("2bg", fg_builtin),
	B("3break", break_builtin), B("2cd", cd_builtin), B("0chdir", cd_builtin), B("3continue", break_builtin),
	B("3eval", eval_builtin), B("3exec", exec_builtin), B("3exit", exit_builtin), B("7export", export_builtin),
	B("2false", false_builtin), B("2fg", fg_builtin), B("0hash", hash_builtin), B("0help", help_builtin),
	B("2jobs", jobs_builtin), B("2kill", kill_builtin), B("0let", let_builtin), B("4local", local_builtin),
	B("0pwd", pwd_builtin), B("2read", read_builtin), B("7readonly", export_builtin), B("3return", return_builtin),
	B("3set", set_builtin), B("3shift", shift_builtin), B("3times", times_builtin), B("3trap", trap_builtin),
	B("2true", true_builtin), B("0type", type_builtin), B("0ulimit", ulimit_builtin), B("2umask", umask_builtin),
	B("2unalias", unalias_builtin), B("3unset", unset_builtin), B("2wait", wait_builtin),
};
#undef B

const builtin_entry *lookup_builtin(const char *name)
{
	int lo = 0, hi = (int)(sizeof(builtin_table) / sizeof(*builtin_table)) - 1;
	while (lo <= hi) {
		int mid = (lo + hi) / 2;
		int c = strcmp(name, builtin_table[mid].name + 1);
		if (!c)
			return &builtin_table[mid];
		if (c < 0)
			hi = mid - 1;
		else
			lo = mid + 1;
	}
	return nullptr;
}

// The entry at index i in name order, or null past the end (for help).
const builtin_entry *builtin_at(int i)
{
	return i < (int)(sizeof(builtin_table) / sizeof(*builtin_table)) ? &builtin_table[i] : nullptr;
}
