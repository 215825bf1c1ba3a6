// cd, chdir and pwd: the logical and physical working directory.
#include "shell.h"
#include "builtins.h"

#include <sys/stat.h>

// The directory target names, computed textually from base: "." is
// dropped and ".." takes off the last component. Built on the arena.
static char *logical_path(const char *base, const char *target)
{
	char *p = arena_start_text();
	if (*target == '/') {
		p = arena_putc('/', p);
		// Exactly two leading slashes are kept: "//a" stays "//a", while "///a" becomes "/a".
		if (target[1] == '/' && target[2] && target[2] != '/')
			p = arena_putc('/', p);
	} else {
		p = arena_putstr(base, p);
	}
	// The length that ".." may not cut into: 2 after "//", otherwise 1 at most.
	size_t root = *target == '/' ? arena_text_len(p) : 1;
	if (arena_text_len(p) < root)
		root = arena_text_len(p);
	for (const char *t = target; *t;) {
		while (*t == '/')
			++t;
		const char *end = strchrnul(t, '/');
		size_t n = end - t;
		if (!n || (n == 1 && *t == '.')) {
			// nothing to add
		} else if (n == 2 && t[0] == '.' && t[1] == '.') {
			// From "/a/b" this removes "b" and then its slash, leaving "/a"; from "/a" it stops at
			// the root, leaving "/".
			while (arena_text_len(p) > root && p[-1] != '/')
				--p;
			if (arena_text_len(p) > root)
				--p;
		} else {
			if (arena_text_len(p) == 0 || p[-1] != '/')
				p = arena_putc('/', p);
			p = arena_putmem(t, n, p);
		}
		t = end;
	}
	if (!arena_text_len(p))
		p = arena_putc('/', p);
	return arena_claim_text(p);
}

static bool is_directory(const char *path)
{
	struct stat st;
	return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// True for ".", "..", "./x" and "../x", but not for ".x" or "..x"; cd does not look such targets
// up in CDPATH.
static bool starts_with_dot_component(const char *s)
{
	if (s[0] != '.')
		return false;
	int n = s[1] == '.' ? 2 : 1;
	return s[n] == 0 || s[n] == '/';
}

// The logical way works out the new path as text and changes to that; the physical way changes
// first and has update_pwd work without a path. In both, chdir must succeed before the recorded
// directory changes.
int cd_builtin(int, char **)
{
	int physical = 0, c;
	while ((c = next_option("LP")))
		physical = c == 'P';
	const char *target = *arg_cursor;
	bool print = false;
	if (!target) {
		target = lookup_var_for_builtin("HOME");
		if (!target)
			target = "";
	} else if (!strcmp(target, "-")) {
		target = lookup_var_for_builtin("OLDPWD");
		if (!target)
			return 0;
		print = true;
	}
	const char *dir = target;
	if (*target != '/' && !starts_with_dot_component(target)) {
		if (!*target)
			target = ".";
		const char *cdpath = lookup_var_for_builtin("CDPATH");
		dir = target;
		if (cdpath) {
			dir = nullptr;
			const char *cursor = cdpath;
			const char *component;
			char *candidate;
			// The start of the entry is saved because next_path_candidate moves the cursor on; an
			// empty entry must be recognised afterwards, since a match through it prints nothing.
			while ((component = cursor), (candidate = next_path_candidate(&cursor, target))) {
				if (is_directory(candidate)) {
					dir = candidate;
					if (*component && *component != ':')
						print = true;
					break;
				}
			}
			if (!dir)
				shell_error("can't cd to %s", target);
		}
	}
	if (physical || (!*logical_cwd && *dir != '/')) {
		if (chdir(dir) < 0)
			shell_error("can't cd to %s", target);
		update_pwd(nullptr, 1);
	} else {
		char *path = logical_path(logical_cwd, dir);
		if (chdir(path) < 0)
			shell_error("can't cd to %s", target);
		update_pwd(path, 1);
	}
	// Commands found through relative PATH entries may be different ones, or absent, in the new
	// directory.
	command_table_forget_relative();
	if (print)
		write_out_format("%s\n", logical_cwd);
	return 0;
}

int pwd_builtin(int, char **)
{
	int physical = 0, c;
	while ((c = next_option("LP")))
		physical = c == 'P';
	if (physical && !physical_cwd) {
		// The physical directory is looked up once and then kept. Interrupts wait so that the
		// block from getcwd is not lost before it is stored; on failure an empty string stands in
		// for it.
		defer_interrupts();
		char *cwd = getcwd(nullptr, 0);
		physical_cwd = cwd ? cwd : heap_strdup("");
		allow_interrupts();
	}
	write_out_format("%s\n", physical ? physical_cwd : logical_cwd);
	return 0;
}
