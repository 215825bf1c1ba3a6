// The command table, PATH search and program execution.
#include "shell.h"

#include <sys/stat.h>

namespace {
// Resolves command names to functions, builtins or programs and replaces the process with a
// program. search_command asks the hash table first, then the builtins, then each PATH component,
// and records what it finds for the current PATH. A program entry holds the index of its PATH
// component rather than a file name; next_path_candidate rebuilds the name from it, so indexes are
// valid only for the PATH they were found in. path_changed therefore has to drop outdated entries
// while the old PATH is still in place.
struct command_entry {
	command_entry *next;
	command_param param;
	int16_t cmd_type;
	// Set when the entry may be outdated; search_command then checks it again instead of trusting
	// it.
	char rehash;
	char name[];
};

enum { COMMAND_BUCKETS = 31 };
command_entry *command_table[COMMAND_BUCKETS];
// Index of the "%builtin" component in PATH, or -1 without one. It decides whether a builtin that
// is not regular comes before the programs.
int builtin_path_index = -1;
}

// Option text after "%" in the component last returned by next_path_candidate, or null. It points
// into the path string and may run on past the next colon.
const char *path_option;

// Returns the link that points to the entry, or the null link at the end of the chain, so the
// caller can insert or unlink through it.
static command_entry **command_slot(const char *name)
{
	const unsigned char *p = (const unsigned char *)name;
	// The first character counts extra. For "ls" this is 108 * 16 + 108 + 115 = 1951, which lands
	// in bucket 29.
	unsigned h = (unsigned)*p << 4;
	while (*p)
		h += *p++;
	command_entry **pp = &command_table[(h & 0x7fff) % COMMAND_BUCKETS];
	while (*pp && strcmp((*pp)->name, name))
		pp = &(*pp)->next;
	return pp;
}

static command_entry *command_table_find(const char *name, int create)
{
	command_entry **slot = command_slot(name);
	if (!*slot && create) {
		defer_interrupts();
		size_t n = strlen(name) + 1;
		command_entry *e = (command_entry *)heap_alloc(sizeof(command_entry) + n);
		memcpy(e->name, name, n);
		e->next = nullptr;
		// The entry is a placeholder until the caller fills in its kind and parameter.
		e->cmd_type = FOUND_NONE;
		e->rehash = 0;
		*slot = e;
		allow_interrupts();
	}
	return *slot;
}

static void command_table_remove(const char *name)
{
	command_entry **slot = command_slot(name);
	command_entry *e = *slot;
	if (!e)
		return;
	defer_interrupts();
	*slot = e->next;
	if (e->cmd_type == FOUND_FUNCTION)
		release_function(e->param.func);
	free(e);
	allow_interrupts();
}

// The table takes over one reference to func and gives up the one it held on a function of the
// same name.
void command_table_set_function(const char *name, shell_function *func)
{
	defer_interrupts();
	command_entry *e = command_table_find(name, 1);
	if (e->cmd_type == FOUND_FUNCTION)
		release_function(e->param.func);
	e->cmd_type = FOUND_FUNCTION;
	e->param.func = func;
	e->rehash = 0;
	allow_interrupts();
}

int command_table_unset_function(const char *name)
{
	command_entry *e = command_table_find(name, 0);
	if (e && e->cmd_type == FOUND_FUNCTION) {
		command_table_remove(name);
		return 1;
	}
	return 0;
}

void command_table_invalidate(int first_change)
{
	defer_interrupts();
	for (auto &head : command_table) {
		command_entry **pp = &head;
		while (*pp) {
			command_entry *e = *pp;
			// Programs found before the first changed component stay valid. Builtins go together,
			// as their rank hangs on the position of "%builtin"; functions are kept, since they do
			// not depend on PATH.
			bool drop = (e->cmd_type == FOUND_PROGRAM && e->param.index >= first_change) ||
				    (e->cmd_type == FOUND_BUILTIN && builtin_path_index >= first_change);
			if (drop) {
				*pp = e->next;
				free(e);
			} else {
				pp = &e->next;
			}
		}
	}
	allow_interrupts();
}

void command_table_forget_relative(void)
{
	// Entries are marked, not removed, because the old index lets the next search skip work on
	// absolute directories.
	for (command_entry *head : command_table)
		for (command_entry *e = head; e; e = e->next)
			if (e->cmd_type == FOUND_PROGRAM ||
			    (e->cmd_type == FOUND_BUILTIN && !(builtin_class(e->param.builtin) & BUILTIN_REGULAR) &&
			     builtin_path_index > 0))
				e->rehash = 1;
}

// Returns the next file to try and moves the cursor, which becomes null after the last component.
// An empty component means the current directory: "/bin::/usr/bin" with "ls" gives "/bin/ls", "ls"
// and "/usr/bin/ls". Results are on the arena and last until the caller's mark is popped.
char *next_path_candidate(const char **cursor, const char *name)
{
	const char *start = *cursor;
	if (!start)
		return nullptr;
	const char *p = start;
	while (*p && *p != ':' && *p != '%')
		++p;
	size_t dir_len = p - start;
	size_t name_len = strlen(name);
	char *candidate = (char *)arena_alloc(dir_len + name_len + 2);
	memcpy(candidate, start, dir_len);
	if (dir_len)
		candidate[dir_len++] = '/';
	memcpy(candidate + dir_len, name, name_len + 1);
	path_option = nullptr;
	if (*p == '%') {
		path_option = ++p;
		while (*p && *p != ':')
			++p;
	}
	*cursor = *p == ':' ? p + 1 : nullptr;
	return candidate;
}

static bool option_is(const char *opt, const char *word)
{
	size_t n = strlen(word);
	// The word must end at a colon or the end of the string, so "builtin:/bin" matches "builtin"
	// but "builtins" does not.
	return !strncmp(opt, word, n) && (!opt[n] || opt[n] == ':');
}

void search_command(const char *name, command_found *result, int flags, const char *path)
{
	// A name with a slash bypasses table and PATH; index -1 says that no component is involved.
	if (strchr(name, '/')) {
		result->cmd_type = FOUND_PROGRAM;
		result->param.index = -1;
		struct stat st;
		if ((flags & SEARCH_CHECK_ABSOLUTE) && stat(name, &st) < 0)
			result->cmd_type = FOUND_NONE;
		return;
	}
	// Compares addresses, not text: a PATH given in front of the command counts as another path
	// even if it reads the same.
	if (path != path_value()) {
		flags |= SEARCH_OTHER_PATH;
		if (strstr(path, "%builtin"))
			flags |= SEARCH_OTHER_BUILTINS;
	}
	// Indexes found in another path would be wrong for the current one, so they are not recorded.
	bool update = !(flags & (SEARCH_OTHER_PATH | SEARCH_NO_RECORD));
	command_entry *e = command_table_find(name, 0);
	int reference = -1;
	if (e) {
		// A cached program belongs to the current PATH and cannot answer for another one;
		// functions and builtins can, unless the flags rule them out.
		bool excluded = (e->cmd_type != FOUND_FUNCTION && e->cmd_type != FOUND_BUILTIN &&
				 (flags & SEARCH_OTHER_PATH)) ||
				(e->cmd_type == FOUND_FUNCTION && (flags & SEARCH_NO_FUNCTIONS)) ||
				(e->cmd_type == FOUND_BUILTIN && (flags & SEARCH_OTHER_BUILTINS));
		if (excluded) {
			e = nullptr;
		} else if (!e->rehash) {
			result->cmd_type = e->cmd_type;
			result->param = e->param;
			return;
		} else {
			reference = e->cmd_type == FOUND_BUILTIN ? builtin_path_index : e->param.index;
		}
	}
	const builtin_entry *b = lookup_builtin(name);
	if (b && !b->entry)
		b = nullptr;
	// A regular builtin wins wherever it stands in PATH. Others win here if "%builtin" is absent
	// or the first component, and otherwise wait their turn in the walk below.
	if (b && ((builtin_class(b) & BUILTIN_REGULAR) ||
		  ((flags & SEARCH_OTHER_PATH) ? !(flags & SEARCH_OTHER_BUILTINS) : builtin_path_index <= 0))) {
		result->cmd_type = FOUND_BUILTIN;
		result->param.builtin = b;
		goto record;
	}
	{
		int error = ENOENT;
		const char *cursor = path;
		char *candidate;
		for (int index = 0; (candidate = next_path_candidate(&cursor, name)); ++index) {
			if (path_option) {
				if (option_is(path_option, "builtin")) {
					if (!b)
						continue;
					result->cmd_type = FOUND_BUILTIN;
					result->param.builtin = b;
					goto record;
				}
				if (!option_is(path_option, "func") || (flags & SEARCH_NO_FUNCTIONS))
					continue;
			}
			// Absolute components before the old index had no match last time and are skipped; the
			// one at the index is accepted without a stat. Relative ones are looked at again: with
			// PATH "bin:/usr/bin" and index 1, "bin/ls" is checked first, then "/usr/bin/ls" is
			// taken as it was.
			if (candidate[0] == '/' && index <= reference && reference >= 0) {
				if (index < reference)
					continue;
				result->cmd_type = e->cmd_type;
				result->param = e->param;
				goto record;
			}
			struct stat st;
			// A more telling error, such as a denied directory, is kept for the final message in
			// place of "not found".
			if (stat(candidate, &st) < 0) {
				if (errno != ENOENT && errno != ENOTDIR)
					error = errno;
				continue;
			}
			if (!S_ISREG(st.st_mode)) {
				error = EACCES;
				continue;
			}
			if (path_option) {
				// A "func" component: the file defines the function.
				read_function_file(candidate);
				command_entry *f = command_table_find(name, 0);
				if (!f || f->cmd_type != FOUND_FUNCTION)
					shell_error("%s not defined in %s", name, candidate);
				result->cmd_type = FOUND_FUNCTION;
				result->param = f->param;
				return;
			}
			result->cmd_type = FOUND_PROGRAM;
			result->param.index = index;
			if (!update)
				return;
			goto record;
		}
		// An entry marked for checking that no longer turns up anywhere is dropped.
		if (e && update)
			command_table_remove(name);
		if (flags & SEARCH_REPORT)
			shell_warn("%s: %s", name, error == ENOENT ? "not found" : strerror(error));
		result->cmd_type = FOUND_NONE;
		return;
	}
record:
	if (!update)
		return;
	defer_interrupts();
	e = command_table_find(name, 1);
	if (e->cmd_type == FOUND_FUNCTION && result->cmd_type != FOUND_FUNCTION)
		release_function(e->param.func);
	e->cmd_type = (int16_t)result->cmd_type;
	e->param = result->param;
	e->rehash = 0;
	allow_interrupts();
}

void path_changed(const char *new_value)
{
	// path_value must still give the old PATH, so this has to run before the variable changes.
	const char *old = path_value();
	int first_change = 9999;
	int index = 0;
	for (const char *o = old, *n = new_value;; ++o, ++n) {
		if (*o != *n) {
			// From "/a:/b" to "/a:/c" the first change is 1. From "/a" to "/a:/b" the difference
			// is met while index is 0, but component 0 is intact, so 1 is added.
			first_change = index + ((*o == 0 && *n == ':') || (*n == 0 && *o == ':'));
			break;
		}
		if (!*n)
			break;
		if (*n == ':')
			++index;
	}
	int new_builtin = -1;
	index = 0;
	for (const char *p = new_value; p; ++index) {
		// The strchrnul test keeps a "%" of a later component from counting for this one.
		if (!strncmp(p, "%builtin", 8) || (strchr(p, '%') && strchr(p, '%') < strchrnul(p, ':') &&
						     !strncmp(strchr(p, '%'), "%builtin", 8))) {
			new_builtin = index;
			break;
		}
		p = strchr(p, ':');
		if (p)
			++p;
	}
	// A first "%builtin" component counts for the clearing below.
	if (builtin_path_index < 0 && new_builtin >= 0)
		builtin_path_index = new_builtin;
	// Without "%builtin" the ranking of builtins against programs changes, so no cached program or
	// builtin is kept.
	if (builtin_path_index >= 0 && new_builtin < 0)
		first_change = 0;
	// Compares against the old builtin position, hence the new one is stored only afterwards.
	command_table_invalidate(first_change);
	builtin_path_index = new_builtin;
}

// The files exec_program tries for name, in order, null-terminated: the
// name itself when it has a slash, else the candidates from the PATH
// component index on.
char **exec_candidates(const char *name, const char *path, int index)
{
	if (strchr(name, '/')) {
		char **one = (char **)arena_alloc(2 * sizeof(char *));
		one[0] = (char *)name;
		one[1] = nullptr;
		return one;
	}
	int count = 0;
	// Counts all components, an upper bound, since those with an option are left out below.
	for (const char *p = path; p; p = strchr(p, ':'), p = p ? p + 1 : p)
		++count;
	char **files = (char **)arena_alloc((count + 1) * sizeof(char *));
	int n = 0;
	const char *cursor = path;
	char *candidate;
	for (int i = 0; (candidate = next_path_candidate(&cursor, name)); ++i)
		if (i >= index && !path_option)
			files[n++] = candidate;
	files[n] = nullptr;
	return files;
}

// The first of them, or null.
char *first_exec_candidate(const char *name, const char *path, int index)
{
	if (strchr(name, '/'))
		return (char *)name;
	const char *cursor = path;
	char *candidate;
	// The file is not tested here; it is just the first name exec_program would try.
	for (int i = 0; (candidate = next_path_candidate(&cursor, name)); ++i)
		if (i >= index && !path_option)
			return candidate;
	return nullptr;
}

// Does not return: either the process is replaced or EXC_EXEC_FAILED is raised.
void exec_program(char **argv, const char *path, int index)
{
	drop_redir_saves(1);
	char **envp = collect_vars(VAR_EXPORTED, VAR_UNSET);
	int error = ENOENT;
	auto try_exec = [&](char *file) {
		execve(file, argv, envp);
		// A file the kernel cannot run is handed to the shell as a script. argv "s x" becomes
		// shell, file and "x" plus the null, which is why argc + 2 slots are needed.
		if (errno == ENOEXEC) {
			int argc = 0;
			while (argv[argc])
				++argc;
			char **v = (char **)heap_alloc((argc + 2) * sizeof(char *));
			v[0] = (char *)zl_default_login_shell + 1;
			v[1] = file;
			for (int i = 1; i <= argc; ++i)
				v[i + 1] = argv[i];
			execve(v[0], v, envp);
			free(v);
			// The second execve and free may have changed errno, and the caller should see the
			// first failure.
			errno = ENOEXEC;
		}
	};
	if (strchr(argv[0], '/')) {
		try_exec(argv[0]);
		error = errno;
	} else {
		const char *cursor = path;
		char *candidate;
		for (int i = 0; (candidate = next_path_candidate(&cursor, argv[0])); ++i) {
			// Starts at the component found by the search, but goes on to later ones if that file
			// fails to start.
			if (i < index || path_option)
				continue;
			try_exec(candidate);
			if (errno != ENOENT && errno != ENOTDIR)
				error = errno;
		}
	}
	// 126 means found but not permitted, 127 not found, and 2 covers any other failure.
	exec_failure_status = error == EACCES ? 126 : error == ENOENT ? 127 : 2;
	shell_exec_error(EXC_EXEC_FAILED, "%s: %s", argv[0], error == ENOENT ? "not found" : strerror(error));
}

// The table's own answer for name, without searching: FOUND_NONE when the
// name has no entry or its entry waits to be checked again.
void command_table_peek(const char *name, command_found *result)
{
	command_entry *e = command_table_find(name, 0);
	result->cmd_type = e && !e->rehash ? (int)e->cmd_type : (int)FOUND_NONE;
	// Filled in even for an entry that waits for checking, so callers must go by cmd_type.
	if (e)
		result->param = e->param;
}

// hash without names: the full path of every program entry, "*" marking
// one that waits to be checked again.
void command_table_print_programs(void)
{
	for (command_entry *head : command_table)
		for (command_entry *e = head; e; e = e->next) {
			if (e->cmd_type != FOUND_PROGRAM)
				continue;
			const char *cursor = path_value();
			char *path;
			int index = e->param.index;
			// Steps to the component with the stored index: for index 2 the loop asks for three
			// candidates and keeps the third.
			do
				path = next_path_candidate(&cursor, e->name);
			while (path && index-- > 0);
			if (path)
				write_out_format("%s%s\n", path, e->rehash ? "*" : "");
		}
}

// hash name: forget a program entry, or a builtin one while PATH names
// "%builtin", so that the next search looks again.
void command_table_forget(const char *name)
{
	command_entry *e = command_table_find(name, 0);
	if (e && (e->cmd_type == FOUND_PROGRAM || (e->cmd_type == FOUND_BUILTIN && builtin_path_index >= 0)))
		command_table_remove(name);
}
