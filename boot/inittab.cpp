// The list of inittab entries: reading /etc/inittab, or the built-in
// entries when there is none.
#include "zl.h"
#include "init.h"

// Keeps the inittab entries in one linked list that the rest of init walks by kind. read_inittab
// passes each line through parse_line to add_inittab_entry; when the file cannot be opened, the
// built-in entries take the same last step. Adding merges into the list instead of replacing it,
// so reading again on a reload keeps the pid of an entry that is still listed. New entries go to
// the end, so those of one kind start in file order.
inittab_entry *init_entries;

namespace {

struct action_word {
	const char *word;
	unsigned kind;
};

const action_word actions[] = {
	{"sysinit", INIT_SYSINIT}, {"respawn", INIT_RESPAWN}, {"askfirst", INIT_ASKFIRST},
	{"wait", INIT_WAIT}, {"once", INIT_ONCE}, {"ctrlaltdel", INIT_CTRLALTDEL},
	{"shutdown", INIT_SHUTDOWN}, {"restart", INIT_RESTART},
};

void add_builtin_entries(void)
{
	add_inittab_entry(INIT_CTRLALTDEL, "/sbin/reboot", "");
	add_inittab_entry(INIT_SHUTDOWN, "/bin/umount -a -r", "");
	add_inittab_entry(INIT_SHUTDOWN, "/sbin/swapoff -a", "");
	add_inittab_entry(INIT_RESTART, "/sbin/init", "");
	add_inittab_entry(INIT_ASKFIRST, zl_default_login_shell, "");
	add_inittab_entry(INIT_ASKFIRST, zl_default_login_shell, "/dev/tty2");
	add_inittab_entry(INIT_ASKFIRST, zl_default_login_shell, "/dev/tty3");
	add_inittab_entry(INIT_ASKFIRST, zl_default_login_shell, "/dev/tty4");
	add_inittab_entry(INIT_SYSINIT, "/etc/init.d/rcS", "");
}

// Splits off the next colon-separated field; the colon must be followed by
// at least one character. Returns the rest of the line, or null.
char *split_field(char *p)
{
	char *colon = strchr(p, ':');
	if (!colon || !colon[1])
		return nullptr;
	*colon = '\0';
	return colon + 1;
}

// One line "id:runlevels:action:process"; false when it is malformed.
bool parse_line(char *line)
{
	// "tty2::askfirst:/bin/sh" gives id "tty2", empty levels, action "askfirst" and process
	// "/bin/sh". The levels are never looked at, and later colons stay in the process.
	char *id = line, *levels = split_field(id);
	char *action = levels ? split_field(levels) : nullptr;
	char *process = action ? split_field(action) : nullptr;
	if (!process)
		return false;
	for (const action_word &a : actions) {
		if (strcmp(a.word, action) != 0)
			continue;
		char terminal[32] = "";
		if (*id) {
			if (strncmp(id, "/dev/", 5) == 0)
				id += 5;
			snprintf(terminal, sizeof(terminal), "/dev/%s", id);
		}
		add_inittab_entry(a.kind, process, terminal);
		return true;
	}
	return false;
}

} // namespace

void add_inittab_entry(unsigned kind, const char *command, const char *terminal)
{
	if (!*terminal)
		terminal = console_name;
	// An entry whose terminal is missing or inaccessible is dropped silently; parse_line still
	// returns true for it.
	if (access(terminal, R_OK | W_OK) != 0)
		return;
	if (strcmp(terminal, "/dev/null") == 0 && kind == INIT_ASKFIRST)
		return;
	inittab_entry **link = &init_entries;
	for (; *link; link = &(*link)->next) {
		inittab_entry *e = *link;
		// The same command on the same terminal is one entry: the last kind given wins and the pid
		// stays, so a reload does not start a second instance.
		if (strcmp(e->command, command) == 0 && strcmp(e->terminal, terminal) == 0) {
			e->kind = kind;
			return;
		}
	}
	inittab_entry *e = (inittab_entry *)calloc(1, sizeof(*e));
	if (!e) {
		init_log(INIT_TO_BOTH, "Memory allocation failure");
		init_sleep_forever();
	}
	e->kind = kind;
	safe_strncpy(e->command, command, sizeof(e->command));
	safe_strncpy(e->terminal, terminal, sizeof(e->terminal));
	*link = e;
}

// Frees the entry, so a caller walking the list must fetch its next pointer first. An entry not in
// the list is left alone.
void remove_entry(inittab_entry *entry)
{
	for (inittab_entry **link = &init_entries; *link; link = &(*link)->next) {
		if (*link == entry) {
			*link = entry->next;
			free(entry);
			return;
		}
	}
}

void read_inittab(void)
{
	FILE *file = fopen("/etc/inittab", "r");
	if (!file) {
		add_builtin_entries();
		return;
	}
	char buf[256];
	while (fgets(buf, sizeof(buf), file)) {
		size_t len = strlen(buf);
		bool complete = len && buf[len - 1] == '\n';
		if (!complete && len == sizeof(buf) - 1) {
			// An overlong line: the rest of it is dropped, not taken for a line.
			int c;
			while ((c = getc(file)) != EOF && c != '\n')
				;
		}
		char *line = buf + strspn(buf, " \t");
		if (*line == '\n' || *line == '#' || !*line)
			continue;
		if (char *nl = strrchr(line, '\n'))
			*nl = '\0';
		// parse_line cuts the line up in place, so the message needs its own copy.
		char copy[256];
		strcpy(copy, line);
		if (!parse_line(line))
			init_log(INIT_TO_BOTH, "Bad inittab entry: %s", copy);
	}
	fclose(file);
}
