// grep, egrep (grep -E) and fgrep (grep -F): print the lines of each input
// that match, or with -v do not match, any of a list of patterns; or only
// count them, name the files, or set the exit status.
//
// Input is read in large blocks and searched a block at a time; a line is
// whatever ends with a newline or a NUL byte, and the last line of an input
// needs no newline. Every line is printed at most once, as a selected line
// or as context.
#include "zl.h"
#include "applets.h"
#include "grep.h"

#include <fcntl.h>

namespace {

enum {
	OPT_l = 1 << 0, OPT_n = 1 << 1, OPT_q = 1 << 2, OPT_v = 1 << 3, OPT_s = 1 << 4,
	OPT_c = 1 << 5, OPT_F = 1 << 6, OPT_i = 1 << 7, OPT_H = 1 << 8, OPT_h = 1 << 9,
	OPT_e = 1 << 10, OPT_f = 1 << 11, OPT_L = 1 << 12, OPT_A = 1 << 13, OPT_B = 1 << 14,
	OPT_C = 1 << 15, OPT_E = 1 << 16,
};

enum { DEFAULT_CONTEXT = 2, FIRST_BUFFER_SIZE = 64 * 1024 };

struct grep_run {
	unsigned opts;
	bool print_names;
	bool count_lines;       // line numbers are needed (-n, or context for "--")
	bool plain;             // selected lines are printed bare, without context
	unsigned long long before, after;
	bool anything_selected;
	bool read_failed;       // an input could not be read to its end
	bool printed_before;    // over all files, for the "--" separator
	long long last_printed;

	// The current input.
	const char *name;
	long long file_count;
	long long lineno;       // number of the line at the scan position
	unsigned long long after_left;
	const char *ctx_from;   // oldest line that may still be printed as before-context
	unsigned long long held; // lines from ctx_from to the scan position
};

grep_run g;

unsigned long long context_length(const char *arg)
{
	if (!*arg || strspn(arg, "0123456789") != strlen(arg))
		zl_error_msg_and_die("invalid context length argument");
	errno = 0;
	unsigned long long n = strtoull(arg, nullptr, 10);
	if (errno)
		zl_error_msg_and_die("invalid context length argument");
	return n;
}

const char *line_end(const char *line)
{
	return (const char *)rawmemchr(line, '\n') + 1;
}

long long count_newlines(const char *from, const char *to)
{
	long long n = 0;
	while ((from = (const char *)memchr(from, '\n', to - from))) {
		++n;
		++from;
	}
	return n;
}

void print_line(const char *line, const char *end, long long number, char sep)
{
	if ((g.before || g.after) && g.printed_before && g.last_printed < number - 1)
		fputs("--\n", stdout);
	if (g.print_names) {
		fputs(g.name, stdout);
		putchar(sep);
	}
	if (g.opts & OPT_n)
		printf("%lld%c", number, sep);
	fwrite(line, 1, end - line, stdout);
	g.printed_before = true;
	g.last_printed = number;
	g.ctx_from = end;
	g.held = 0;
}

// Lines in [from, to) that are not selected: the first ones may be owed as
// after-context; the rest wait as possible before-context.
void not_selected(const char *from, const char *to)
{
	while (g.after_left && from < to) {
		const char *end = line_end(from);
		print_line(from, end, g.lineno++, '-');
		--g.after_left;
		from = end;
	}
	if (g.count_lines) {
		long long n = count_newlines(from, to);
		g.lineno += n;
		g.held += n;
	}
}

void print_before_context(const char *line)
{
	const char *start = line;
	unsigned long long k = 0;
	while (k < g.before && start > g.ctx_from) {
		const char *nl = (const char *)memrchr(g.ctx_from, '\n', start - 1 - g.ctx_from);
		start = nl ? nl + 1 : g.ctx_from;
		++k;
	}
	for (long long number = g.lineno - (long long)k; start < line; ++number) {
		const char *end = line_end(start);
		print_line(start, end, number, '-');
		start = end;
	}
}

// One selected line. Returns false when the rest of the input is not needed.
bool selected(const char *line, const char *end)
{
	g.anything_selected = true;
	if (g.opts & OPT_q)
		exit(0);
	++g.file_count;
	if (g.opts & (OPT_l | OPT_L))
		return false;
	if (!(g.opts & OPT_c)) {
		if (g.before)
			print_before_context(line);
		print_line(line, end, g.lineno, ':');
		g.after_left = g.after;
	}
	++g.lineno;
	return true;
}

bool selected_run(const char *from, const char *to)
{
	if (from == to)
		return true;
	if (g.plain) {
		g.anything_selected = true;
		fwrite(from, 1, to - from, stdout);
		return true;
	}
	if ((g.opts & (OPT_c | OPT_l | OPT_L | OPT_q)) == OPT_c) {
		g.anything_selected = true;
		g.file_count += count_newlines(from, to);
		return true;
	}
	while (from < to) {
		const char *end = line_end(from);
		if (!selected(from, end))
			return false;
		from = end;
	}
	return true;
}

// Whole lines [from, to). Returns false when the rest of the input is not needed.
bool scan_lines(const char *from, const char *to)
{
	bool invert = g.opts & OPT_v;
	while (from < to) {
		const char *match = grep_find_line(from, to);
		if (invert) {
			if (!selected_run(from, match))
				return false;
		} else {
			not_selected(from, match);
		}
		if (match == to)
			break;
		const char *end = line_end(match);
		if (invert)
			not_selected(match, end);
		else if (!selected(match, end))
			return false;
		from = end;
	}
	return true;
}

// A plain read, not safe_read: the idle timeout that TMOUT sets is the
// shell's business, and grep reads as stdio would.
ssize_t read_some(int fd, char *buf, size_t count)
{
	ssize_t n;
	do
		n = read(fd, buf, count);
	while (n < 0 && errno == EINTR);
	return n;
}

// Where the kept part of the buffer starts: the scan position, or earlier
// by as many lines as before-context may still need.
char *keep_from(char *pos)
{
	if (!g.before) // held is only counted for before-context
		return pos;
	if (g.held <= g.before)
		return (char *)g.ctx_from;
	char *start = pos;
	for (unsigned long long k = 0; k < g.before; ++k) {
		char *nl = (char *)memrchr(g.ctx_from, '\n', start - 1 - g.ctx_from);
		start = nl ? nl + 1 : (char *)g.ctx_from;
	}
	g.held = g.before;
	return start;
}

// False when reading failed (errno tells why), true at the end of the
// input or when the scan stopped early.
bool scan_input(int fd)
{
	static char *buf;
	static size_t cap;
	if (!buf) {
		cap = FIRST_BUFFER_SIZE;
		buf = (char *)xmalloc(cap);
	}
	char *pos = buf, *end = buf; // unscanned data: [pos, end)
	g.ctx_from = buf;
	g.file_count = 0;
	g.lineno = 1;
	g.after_left = 0;
	g.held = 0;
	for (;;) {
		char *keep = keep_from(pos);
		memmove(buf, keep, end - keep);
		pos -= keep - buf;
		end -= keep - buf;
		g.ctx_from = buf;
		if ((size_t)(end - buf) + 1 >= cap) {
			size_t pos_off = pos - buf, end_off = end - buf;
			cap *= 2;
			buf = (char *)xrealloc(buf, cap);
			pos = buf + pos_off;
			end = buf + end_off;
			g.ctx_from = buf;
		}
		// One byte stays free for the newline a last line may lack.
		ssize_t n = read_some(fd, end, cap - 1 - (end - buf));
		grep_forget_hits();
		if (n < 0)
			return false;
		if (n == 0) {
			if (pos < end) {
				*end++ = '\n';
				scan_lines(pos, end);
			}
			return true;
		}
		// A NUL byte ends a line just like a newline.
		for (char *z = end; (z = (char *)memchr(z, '\0', end + n - z)); )
			*z++ = '\n';
		char *last_nl = (char *)memrchr(end, '\n', n);
		end += n;
		if (!last_nl)
			continue;
		if (!scan_lines(pos, last_nl + 1))
			return true;
		pos = last_nl + 1;
	}
}

void grep_file(const char *name)
{
	int fd = 0;
	g.name = name;
	if (strcmp(name, "-") != 0) {
		fd = open(name, O_RDONLY);
		if (fd < 0) {
			if (!(g.opts & OPT_s))
				zl_perror_msg("%s", name);
			return;
		}
	}
	if (!scan_input(fd)) {
		// A directory, an I/O error: reported like a file that cannot be
		// opened, and the run ends with the error status.
		if (!(g.opts & OPT_s))
			zl_perror_msg("%s", name);
		g.read_failed = true;
	}
	if (fd)
		close(fd);
	if (g.opts & OPT_c) {
		if (g.print_names)
			printf("%s:", name);
		printf("%lld\n", g.file_count);
	}
	if ((g.opts & OPT_l) && g.file_count)
		puts(name);
	if ((g.opts & OPT_L) && !g.file_count)
		puts(name);
}

struct pattern_list {
	grep_pattern *items;
	unsigned count, cap;
};

void add_pattern(pattern_list &list, const char *text)
{
	if (list.count == list.cap) {
		list.cap = list.cap ? list.cap * 2 : 8;
		list.items = (grep_pattern *)xrealloc(list.items, list.cap * sizeof(grep_pattern));
	}
	grep_pattern &p = list.items[list.count++];
	memset(&p, 0, sizeof(p));
	p.text = text;
	p.len = strlen(text);
}

} // namespace

int grep_main(int argc, char **argv)
{
	llist_node *e_list = nullptr, *f_list = nullptr;
	char *a_arg = nullptr, *b_arg = nullptr;
	zl_opt_complementaly = "H-h:e*:f*:C-AB";
	g.opts = zl_getopt_ulflags(argc, argv, "lnqvscFiHhe:f:LA:B:CE",
	                           &e_list, &f_list, &a_arg, &b_arg);
	if (zl_applet_name[0] == 'f')
		g.opts |= OPT_F;
	if (zl_applet_name[0] == 'e')
		g.opts |= OPT_E;

	if (g.opts & OPT_C)
		g.before = g.after = DEFAULT_CONTEXT;
	if (a_arg)
		g.after = context_length(a_arg);
	if (b_arg)
		g.before = context_length(b_arg);
	if (g.opts & (OPT_l | OPT_q | OPT_c | OPT_L)) {
		g.before = g.after = 0;
		g.opts &= ~OPT_n;
	}

	pattern_list patterns = {};
	for (llist_node *e = e_list; e; e = e->link)
		add_pattern(patterns, e->data);
	for (llist_node *f = f_list; f; f = f->link) {
		FILE *fp = zl_xfopen(f->data, "r");
		while (char *line = zl_get_chomped_line_from_file(fp))
			add_pattern(patterns, line);
		fclose(fp);
	}
	if (!patterns.count) {
		if (optind >= argc)
			zl_show_usage();
		add_pattern(patterns, argv[optind++]);
	}

	int flags = 0;
	if (g.opts & OPT_E)
		flags |= REG_EXTENDED;
	if (g.opts & OPT_i)
		flags |= REG_ICASE;
	grep_set_patterns(patterns.items, patterns.count, g.opts & OPT_F, flags);

	int operands = argc - optind;
	g.print_names = !(g.opts & OPT_h) && ((g.opts & OPT_H) || operands > 1);
	g.count_lines = (g.opts & OPT_n) || g.before || g.after;
	g.plain = !g.print_names && !g.count_lines
	          && !(g.opts & (OPT_c | OPT_l | OPT_L | OPT_q));
	// Selected lines leave in large writes where nobody watches them
	// appear; messages flush standard output first, so the order holds.
	if (!isatty(STDOUT_FILENO))
		setvbuf(stdout, nullptr, _IOFBF, 64 * 1024);

	if (!operands)
		grep_file("-");
	for (int i = optind; i < argc; ++i)
		grep_file(argv[i]);
	if (g.read_failed)
		return 2;
	return g.anything_selected ? 0 : 1;
}
