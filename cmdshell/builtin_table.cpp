// The builtin table: class digit and name of every command the shell
// runs itself, sorted by name for bisection.
#include "shell.h"

#define B(digit_name, fn) {digit_name, fn}
static const builtin_entry builtin_table[] = {
	B("3.", nullptr), B("3:", nullptr), B("6alias", nullptr), B("2bg", nullptr),
	B("3break", nullptr), B("2cd", nullptr), B("0chdir", nullptr), B("3continue", nullptr),
	B("3eval", nullptr), B("3exec", nullptr), B("3exit", nullptr), B("7export", nullptr),
	B("2false", nullptr), B("2fg", nullptr), B("0hash", nullptr), B("0help", nullptr),
	B("2jobs", nullptr), B("2kill", nullptr), B("0let", nullptr), B("4local", nullptr),
	B("0pwd", nullptr), B("2read", nullptr), B("7readonly", nullptr), B("3return", nullptr),
	B("3set", nullptr), B("3shift", nullptr), B("3times", nullptr), B("3trap", nullptr),
	B("2true", nullptr), B("0type", nullptr), B("0ulimit", nullptr), B("2umask", nullptr),
	B("2unalias", nullptr), B("3unset", nullptr), B("2wait", nullptr),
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
