// hash, help, type, times, ulimit, umask and read.
#include "shell.h"
#include "builtins.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/times.h>

// Answers questions about commands and process limits, and reads input lines into variables. hash
// and type share the command table and PATH search, type turning a found PATH index back into a
// file name through path_at. ulimit is driven by limit_rows, which gives each option letter its
// resource and unit. read works in two passes: read_line_bytes collects the raw line with its
// backslashes, then read_builtin interprets them while splitting on IFS.
int hash_builtin(int, char **)
{
	int c;
	while ((c = next_option("r"))) {
		command_table_invalidate(0);
		return 0;
	}
	if (!*arg_cursor) {
		command_table_print_programs();
		return 0;
	}
	int status = 0;
	for (char **a = arg_cursor; *a; ++a) {
		// The old entry goes first, so the search below starts afresh and does not return a
		// remembered location.
		command_table_forget(*a);
		command_found found;
		search_command(*a, &found, SEARCH_REPORT, path_value());
		if (found.cmd_type == FOUND_NONE)
			status = 1;
	}
	return status;
}

int help_builtin(int, char **)
{
	write_out_text("\nBuilt-in commands:\n-------------------\n");
	int col = 0;
	const builtin_entry *b;
	for (int i = 0; (b = builtin_at(i)); ++i) {
		char text[16];
		// col counts the characters on the current line and is 0 only at its start, which is where
		// the tab goes; a line is ended once it passes 60.
		col += format_into(text, sizeof(text), "%c%s", col ? ' ' : '\t', b->name + 1);
		write_out_text(text);
		if (col > 60) {
			write_out_text("\n");
			col = 0;
		}
	}
	write_out_text("\n\n");
	return 0;
}

// The full path of PATH entry index for name.
static const char *path_at(const char *name, int index)
{
	const char *cursor = path_value();
	char *path;
	// Index 0 gives the first candidate and index 2 the third; if PATH runs out before that, the
	// bare name is returned.
	do
		path = next_path_candidate(&cursor, name);
	while (path && index-- > 0);
	return path ? path : name;
}

int type_builtin(int argc, char **argv)
{
	int status = 0;
	for (int i = 1; i < argc; ++i) {
		const char *name = argv[i];
		write_out_text(name);
		alias_entry *alias;
		if (find_keyword(name) >= 0) {
			write_out_text(" is a shell keyword\n");
			continue;
		}
		if ((alias = lookup_alias(name, 0))) {
			write_out_format(" is an alias for %s\n", alias->value);
			continue;
		}
		command_found found;
		command_table_peek(name, &found);
		// Noted before the search below fills found in, so only a program already in the table is
		// called tracked.
		bool tracked = found.cmd_type == FOUND_PROGRAM;
		if (found.cmd_type == FOUND_NONE)
			search_command(name, &found, SEARCH_CHECK_ABSOLUTE, path_value());
		switch (found.cmd_type) {
		case FOUND_FUNCTION:
			write_out_text(" is a shell function\n");
			break;
		case FOUND_BUILTIN:
			write_out_format(" is a %sshell builtin\n",
					 builtin_class(found.param.builtin) & BUILTIN_SPECIAL ? "special " : "");
			break;
		case FOUND_PROGRAM:
			write_out_format(" is%s %s\n", tracked ? " a tracked alias for" : "",
					 strchr(name, '/') ? name : path_at(name, found.param.index));
			break;
		default:
			write_out_text(": not found\n");
			// One unknown name decides the status, even if later names are found.
			status = 127;
		}
	}
	return status;
}

static void print_time(clock_t ticks, long rate, int end)
{
	long t = (long)ticks;
	// At 100 ticks a second, 12345 ticks print as 2m3.450s: 12345 / 6000 is 2, 123 % 60 is 3, and
	// the 45 ticks left over are 450 thousandths.
	write_out_format("%ldm%ld.%.3lds%c", t / (60 * rate), t / rate % 60, t % rate * 1000 / rate, end);
}

int times_builtin(int, char **)
{
	struct tms t;
	times(&t);
	long rate = sysconf(_SC_CLK_TCK);
	print_time(t.tms_utime, rate, ' ');
	print_time(t.tms_stime, rate, '\n');
	print_time(t.tms_cutime, rate, ' ');
	print_time(t.tms_cstime, rate, '\n');
	return 0;
}

namespace {
// One settable limit: its option letter, the system's resource number, and how many of the
// system's units make up one unit shown or typed by the user.
struct limit_row {
	char letter;
	char resource;
	short factor;
	const char *name;
};
// The order is that of the "ulimit -a" listing, and ulimit_builtin takes the row at index 1, the
// file size, as its default.
const limit_row limit_rows[] = {
	{'t', RLIMIT_CPU, 1, "time(seconds)"},
	{'f', RLIMIT_FSIZE, 512, "file(blocks)"},
	{'d', RLIMIT_DATA, 1024, "data(kbytes)"},
	{'s', RLIMIT_STACK, 1024, "stack(kbytes)"},
	{'c', RLIMIT_CORE, 512, "coredump(blocks)"},
	{'m', RLIMIT_RSS, 1024, "memory(kbytes)"},
	{'l', RLIMIT_MEMLOCK, 1024, "locked memory(kbytes)"},
	{'p', RLIMIT_NPROC, 1, "process"},
	{'n', RLIMIT_NOFILE, 1, "nofiles"},
	{'v', RLIMIT_AS, 1024, "vmemory(kbytes)"},
	{'w', RLIMIT_LOCKS, 1, "locks"},
};
enum { LIMIT_HARD = 1, LIMIT_SOFT = 2 };
}

static void print_limit(const limit_row *row, int how)
{
	struct rlimit rl;
	getrlimit(row->resource, &rl);
	// With both bits set the soft limit is shown, which is what a plain query gets.
	rlim_t v = how & LIMIT_SOFT ? rl.rlim_cur : rl.rlim_max;
	if (v == RLIM_INFINITY)
		write_out_text("unlimited\n");
	else
		write_out_format("%lld\n", (long long)((unsigned long long)v / row->factor));
}

int ulimit_builtin(int, char **)
{
	int how = 0, all = 0, c;
	const limit_row *row = &limit_rows[1];
	while ((c = next_option("HSatfdscmlpnvw"))) {
		if (c == 'H')
			how |= LIMIT_HARD;
		else if (c == 'S')
			how |= LIMIT_SOFT;
		else if (c == 'a')
			all = 1;
		else
			for (const limit_row &r : limit_rows)
				if (r.letter == c)
					row = &r;
	}
	// With neither -H nor -S, setting a value changes both limits.
	if (!how)
		how = LIMIT_HARD | LIMIT_SOFT;
	const char *arg = *arg_cursor;
	if (!arg) {
		if (!all) {
			print_limit(row, how);
			return 0;
		}
		for (const limit_row &r : limit_rows) {
			write_out_format("%-20s ", r.name);
			print_limit(&r, how);
		}
		return 0;
	}
	if (all || arg_cursor[1])
		shell_error("too many arguments");
	rlim_t value = RLIM_INFINITY;
	if (strncmp(arg, "unlimited", 9)) {
		unsigned long long n = 0;
		if (!is_number(arg))
			shell_error("bad number");
		for (const char *p = arg; *p; ++p) {
			unsigned long long next = n * 10 + (unsigned)(*p - '0');
			// An unsigned product that wrapped no longer divides back to n, so too many digits are
			// refused, not silently reduced.
			if (next / 10 != n)
				shell_error("bad number");
			n = next;
		}
		unsigned long long scaled = n * (unsigned long long)row->factor;
		value = (rlim_t)scaled;
		// Three things are refused: a product that wrapped, a value too large for rlim_t, and a
		// number that happens to equal RLIM_INFINITY and would mean no limit.
		if (scaled / row->factor != n || (unsigned long long)value != scaled || value == RLIM_INFINITY)
			shell_error("bad number");
	}
	struct rlimit rl;
	// Both limits are always written together, so the current pair is read first to keep the one
	// not being changed.
	getrlimit(row->resource, &rl);
	if (how & LIMIT_HARD)
		rl.rlim_max = value;
	if (how & LIMIT_SOFT)
		rl.rlim_cur = value;
	if (setrlimit(row->resource, &rl) < 0)
		shell_error("error setting limit (%s)", strerror(errno));
	return 0;
}

// Takes the permissions allowed, not the mask: 0755 prints as u=rwx,g=rx,o=rx. The longest result
// is 17 characters and its terminator, which fits text.
static void print_symbolic_umask(mode_t allowed)
{
	static const char classes[] = "ugo";
	char text[24], *p = text;
	for (int k = 0; k < 3; ++k) {
		int bits = allowed >> (6 - 3 * k) & 7;
		if (k)
			*p++ = ',';
		*p++ = classes[k];
		*p++ = '=';
		if (bits & 4)
			*p++ = 'r';
		if (bits & 2)
			*p++ = 'w';
		if (bits & 1)
			*p++ = 'x';
	}
	*p = 0;
	write_out_format("%s\n", text);
}

int umask_builtin(int, char **)
{
	int symbolic = 0, c;
	while ((c = next_option("S")))
		symbolic = 1;
	// The mask can be read only by setting it, so it is put back at once.
	mode_t mask = umask(0);
	umask(mask);
	const char *arg = *arg_cursor;
	if (!arg) {
		if (symbolic)
			print_symbolic_umask(~mask & 0777);
		else
			write_out_format("%.4o\n", (unsigned)mask);
		return 0;
	}
	if (*arg >= '0' && *arg <= '9') {
		// Any octal number: only its permission bits count, as for the
		// kernel, so the value is kept to them while it is read.
		mode_t m = 0;
		for (const char *p = arg; *p; ++p) {
			if (*p < '0' || *p > '7')
				shell_error("Illegal number: %s", arg);
			m = (m * 8 + (mode_t)(*p - '0')) & 0777;
		}
		umask(m);
		return 0;
	}
	// Symbolic modes speak of permissions granted, the complement of the mask: mask 022 is 0755
	// allowed, and if that becomes 0775 the new mask is 002.
	mode_t allowed = ~mask & 0777;
	if (!zl_parse_mode(arg, &allowed))
		shell_error("Illegal mode: %s", arg);
	umask(~allowed & 0777);
	return 0;
}

// One line of input for read, up to an unquoted newline (dropped) or the
// end of input (*at_end set); the bytes are kept as read, NULs aside. A
// regular file is read a block at a time and the position set back to just
// past the line; any other input one byte at a time, so that nothing
// beyond the line is taken from it.
static char *read_line_bytes(int raw, int *at_end)
{
	unsigned char block[512];
	// Seeking fails on a pipe, which selects the byte-at-a-time reading.
	bool seekable = lseek(0, 0, SEEK_CUR) >= 0;
	if (seekable)
		defer_interrupts(); // the position is restored before anything unwinds
	char *p = arena_start_text();
	bool escaped = false, done = false;
	*at_end = 0;
	while (!done) {
		ssize_t n = read(0, block, seekable ? sizeof(block) : 1);
		if (n <= 0) {
			*at_end = 1;
			break;
		}
		ssize_t i = 0;
		while (i < n) {
			unsigned char ch = block[i++];
			if (!ch)
				continue;
			if (ch == '\n' && !escaped) {
				done = true;
				break;
			}
			// A backslash that is itself escaped does not escape what follows, so a newline after
			// two backslashes still ends the line.
			escaped = !escaped && !raw && ch == '\\';
			p = arena_putc(ch, p);
		}
		// i - n is negative: if the line ended after 20 of 512 bytes, the position moves back by
		// 492.
		if (i < n)
			lseek(0, i - n, SEEK_CUR);
	}
	char *line = arena_claim_text(p);
	if (seekable)
		allow_interrupts();
	return line;
}

int read_builtin(int, char **)
{
	int raw = 0, c;
	const char *prompt = nullptr;
	while ((c = next_option("p:r"))) {
		if (c == 'p')
			prompt = option_arg;
		else
			raw = 1;
	}
	if (prompt && isatty(0)) {
		write_err_text(prompt);
		fflush(stderr);
	}
	char **names = arg_cursor;
	if (!*names)
		shell_error("arg count");
	const char *ifs = lookup_var_for_builtin("IFS");
	if (!ifs)
		ifs = " \t\n";
	int at_end;
	const char *line = read_line_bytes(raw, &at_end);
	bool starting = true, escaped = false;
	char *p = arena_start_text();
	for (const char *q = line; *q; ++q) {
		unsigned char ch = *q;
		if (escaped) {
			escaped = false;
			// A backslash before a newline vanishes together with it, joining the two lines;
			// before any other character it makes that character ordinary, even a separator.
			if (ch != '\n') {
				p = arena_putc(ch, p);
				starting = false;
			}
			continue;
		}
		if (!raw && ch == '\\') {
			escaped = true;
			continue;
		}
		bool separator = strchr(ifs, ch) != nullptr;
		// Leading separators are skipped only when IFS begins with a space; otherwise each one
		// ends a field, which may be empty.
		if (starting && *ifs == ' ' && separator)
			continue;
		starting = false;
		// The last name takes the rest of the line, separators included: "a b c" read into x and y
		// gives x "a" and y "b c".
		if (names[1] && separator) {
			set_var(*names++, arena_claim_text(p), 0);
			p = arena_start_text();
			starting = true;
			continue;
		}
		p = arena_putc(ch, p);
	}
	while (arena_text_len(p) && strchr(ifs, (unsigned char)p[-1]))
		--p;
	set_var(*names++, arena_claim_text(p), 0);
	// Names left without a field are set to empty, so no old value survives.
	for (; *names; ++names)
		set_var(*names, "", 0);
	// Input that ends without a newline still fills the variables, but the status is 1.
	return at_end;
}
