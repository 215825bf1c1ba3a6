// Word expansion: tilde, parameters, command substitution and arithmetic
// build the result; field splitting (expand_fields.cpp) and file-name
// generation (expand_glob.cpp) cut it into fields; quote removal.
//
// The result grows as one string on the shell stack; positions in it are
// kept as offsets from its start because growing may move it.
#include "shell.h"
#include "expand_parts.h"

#include <fnmatch.h>
#include <pwd.h>

namespace {
char *out;                     // end of the result under construction
// Held in static storage, so it is never freed; further regions are heap nodes hanging off its
// next. The list stays in order of begin, which remove_regions_from relies on.
split_region first_region;
split_region *last_region;     // null while no region is recorded
// Walks the word's substitution trees in step with the CMDSUB marks in the text. Code that passes
// such a mark, expanding or skipping it, must advance this once, or later substitutions run the
// wrong tree.
node_list *cmdsub_cursor;
int nesting;                   // operand expansions in progress
int arith_open;                // arithmetic expansions whose end is not reached
}

static inline size_t out_len(void) { return (size_t)(out - arena_next); }
static inline void put(int c) { out = arena_putc(c, out); }

// An empty stretch has nothing to split and is dropped. An empty nul_only one stays, because
// split_fields then still adds a field: "$@" with one empty parameter must give one empty field.
static void record_region(size_t begin, size_t end, int nul_only)
{
	if (begin == end && !nul_only)
		return;
	split_region *r;
	if (!last_region) {
		r = &first_region;
	} else {
		defer_interrupts();
		r = (split_region *)heap_alloc(sizeof(*r));
		allow_interrupts();
		last_region->next = r;
	}
	r->begin = begin;
	r->end = end;
	r->nul_only = nul_only;
	r->next = nullptr;
	last_region = r;
}

// Frees the regions after keep, which ends the list; the caller defers
// interrupts.
static void cut_regions_after(split_region *keep)
{
	split_region *r = keep->next;
	keep->next = nullptr;
	while (r) {
		split_region *next = r->next;
		free(r);
		r = next;
	}
}

// The list is empty when last_region is null; the offsets left in first_region then mean nothing.
static void free_regions(void)
{
	defer_interrupts();
	cut_regions_after(&first_region);
	last_region = nullptr;
	allow_interrupts();
}

// Drops the regions that begin at or after pos; one that spans it ends there.
static void remove_regions_from(size_t pos)
{
	if (!last_region)
		return;
	if (first_region.begin >= pos) {
		free_regions();
		return;
	}
	split_region *keep = &first_region;
	while (keep->next && keep->next->begin < pos)
		keep = keep->next;
	defer_interrupts();
	cut_regions_after(keep);
	allow_interrupts();
	last_region = keep;
	if (keep->end > pos)
		keep->end = pos;
}


// Copies a value into the result, escaping in quotes mode what the
// later steps would otherwise take as special.
static void copy_value_out(const char *s, size_t n, int quoted, int quotes)
{
	int syntax = quoted ? SYN_DQUOTE : SYN_PLAIN;
	out = arena_reserve(n, out);
	for (size_t i = 0; i < n; ++i) {
		unsigned char c = (unsigned char)s[i];
		// NUL bytes are left out, since in the result a NUL separates the parameters of "$@" or
		// ends the text.
		if (!c)
			continue;
		// Escape marks go in only if a later step takes them out again or reads them as pattern
		// quoting; in other modes they would stay in the final text.
		if (quotes) {
			int cl = char_class(c, syntax);
			if (cl == CL_MARK || cl == CL_BACKSLASH)
				put(MARK_ESCAPED);
		}
		put(c);
	}
}

static const char *expand_text(const char *p, int flags);

// ----------------------------------------------------------------- tilde

static const char *expand_tilde(const char *start, int flags)
{
	const char *p = start + 1;
	const char *end = p;
	while (*end && *end != '/' && (unsigned char)*end != MARK_PARAM_END &&
	       !((flags & XF_ASSIGN_TILDE) && *end == ':')) {
		// Any quoting inside the name turns the expansion off, so ~"bob" stays as written.
		if ((unsigned char)*end == MARK_ESCAPED || (unsigned char)*end == MARK_QUOTE)
			return start;
		++end;
	}
	const char *home;
	if (end == p) {
		home = lookup_var("HOME");
	} else {
		char name[256];
		size_t n = end - p;
		if (n >= sizeof(name))
			return start;
		memcpy(name, p, n);
		name[n] = 0;
		struct passwd *pw = getpwnam(name);
		home = pw ? pw->pw_dir : nullptr;
	}
	if (!home || !*home)
		return start;
	size_t begin = out_len();
	int quotes = flags & (XF_FIELDS | XF_CASE_PATTERN);
	for (const char *h = home; *h; ++h) {
		if (quotes && char_class((unsigned char)*h, SYN_SQUOTE) == CL_MARK)
			put(MARK_ESCAPED);
		put(*h);
	}
	record_region(begin, out_len(), 0);
	return end;
}

// ------------------------------------------------------------ parameters

static long long param_count(void) { return positional_params.count; }

// Appends the value of a parameter (or measures it); returns its length
// or -1 when unset.
static long long param_value(const char *name, size_t name_len, int type, int quoted, int flags)
{
	int quotes = flags & (XF_FIELDS | XF_CASE_PATTERN);
	// These two forms need only the length or whether the parameter is set, so nothing may remain
	// in the result afterwards.
	bool measure = type == PARAM_PLUS || type == PARAM_LENGTH;
	size_t begin = out_len();
	char c = name[0];
	if (name_len == 1 && strchr("$?#!-@*", c)) {
		switch (c) {
		case '$': out = number_to_text(shell_pid, out); break;
		case '?': out = number_to_text(last_status, out); break;
		case '#': out = number_to_text(param_count(), out); break;
		case '!':
			if (!last_bg_pid)
				return -1;
			out = number_to_text(last_bg_pid, out);
			break;
		case '-':
			for (int i = OPTION_COUNT - 1; i >= 0; --i)
				if (shell_options[i] == 1)
					put(option_names[i][0]);
			break;
		case '@':
		case '*': {
			int sep;
			if (c == '@' && quoted && (flags & XF_FIELDS)) {
				sep = -1; // a NUL byte: splitting breaks exactly there
			} else {
				// The first IFS byte joins the parameters. If IFS is empty, sep is 0 and they are
				// joined with nothing between them.
				const char *ifs = ifs_value();
				sep = (unsigned char)ifs[0];
			}
			size_t total = 0;
			for (char **ap = positional_params.vector; ap && *ap; ++ap) {
				size_t n = strlen(*ap);
				total += n;
				if (!measure)
					copy_value_out(*ap, n, quoted, quotes);
				// A separator goes between parameters, not after the last. Measuring counts it
				// too: ab and c give 2 + 1 + 1 = 4. No parameters at all give 0, not -1, so $@ and
				// $* count as set.
				if (ap[1] && sep) {
					++total;
					if (measure)
						continue;
					if (sep < 0) {
						put(0);
					} else {
						int cl = char_class(sep, quoted ? SYN_DQUOTE : SYN_PLAIN);
						if (quotes && (cl == CL_MARK || cl == CL_BACKSLASH))
							put(MARK_ESCAPED);
						put(sep);
					}
				}
			}
			return measure ? (long long)total : (long long)(out_len() - begin);
		}
		}
		// The number or option letters were written just to learn their length; take them back.
		if (measure) {
			long long n = (long long)(out_len() - begin);
			out = arena_next + begin;
			return n;
		}
		return (long long)(out_len() - begin);
	}
	const char *value;
	if (c >= '0' && c <= '9') {
		long long n = 0;
		// Stopping once n reaches 100000000 keeps a long digit string from overflowing it.
		for (size_t i = 0; i < name_len && n < 100000000; ++i)
			n = n * 10 + (name[i] - '0');
		if (n == 0)
			value = dollar_zero;
		else if (n > param_count())
			value = nullptr;
		else
			value = positional_params.vector[n - 1];
	} else {
		char buf[128];
		// The name in the word text is followed by '=' rather than a NUL, so lookup_var needs a
		// terminated copy; names of 128 bytes or more take the heap.
		char *nm = name_len < sizeof(buf) ? buf : (char *)heap_alloc(name_len + 1);
		memcpy(nm, name, name_len);
		nm[name_len] = 0;
		value = lookup_var(nm);
		if (nm != buf)
			free(nm);
	}
	if (!value)
		return -1;
	size_t n = strlen(value);
	if (!measure)
		copy_value_out(value, n, quoted, quotes);
	return (long long)n;
}

// Skips an operand that was not expanded, with its substitutions.
static const char *skip_operand(const char *p)
{
	int depth = 1;
	for (;;) {
		unsigned char c = (unsigned char)*p++;
		if (!c)
			return p - 1;
		if (c == MARK_ESCAPED) {
			if (*p)
				++p;
		} else if (c == MARK_CMDSUB || c == MARK_CMDSUB_QUOTED) {
			if (cmdsub_cursor)
				cmdsub_cursor = cmdsub_cursor->next;
		} else if (c == MARK_PARAM) {
			// The type byte is consumed here so that it is not read as a mark itself.
			if (((unsigned char)*p++ & PARAM_TYPE_MASK) != PARAM_PLAIN)
				++depth;
		} else if (c == MARK_PARAM_END) {
			if (--depth == 0)
				return p;
		}
	}
}

// Expands an operand in place and hands back where the cursor was, so
// that skip_operand steps over its substitutions once more.
static void expand_operand(const char *p, int flags)
{
	node_list *saved = cmdsub_cursor;
	++nesting;
	expand_text(p, flags);
	--nesting;
	cmdsub_cursor = saved;
}

static char *heap_copy_range(size_t begin, size_t end)
{
	char *s = (char *)heap_alloc(end - begin + 1);
	memcpy(s, arena_next + begin, end - begin);
	s[end - begin] = 0;
	return s;
}

// Works on the value that param_value has just appended at value_at. The pattern is expanded
// behind it, both are copied to the heap, and the part that is kept is written back over the
// value.
static void trim_value(size_t value_at, const char *operand, int type, int quoted, int flags)
{
	int quotes = flags & (XF_FIELDS | XF_CASE_PATTERN);
	size_t value_end = out_len();
	put(0);
	size_t pattern_at = out_len();
	expand_operand(operand, XF_CASE_PATTERN);
	put(0);
	defer_interrupts();
	char *value = heap_copy_range(value_at, value_end);
	// fnmatch must see the real bytes, so the marks added by copy_value_out come off here; the
	// copy back at the end adds them again.
	if (quotes)
		strip_marks(value);
	char *pattern = glob_prepare(arena_next + pattern_at, quoted);
	size_t len = strlen(value);
	size_t keep_from = 0, keep_to = len;
	bool left = type == PARAM_TRIM_LEFT || type == PARAM_TRIM_LEFT_MAX;
	bool longest = type == PARAM_TRIM_LEFT_MAX || type == PARAM_TRIM_RIGHT_MAX;
	// Tries every length from 0 to len, or downwards for the longest forms, and stops at the first
	// match. For a.b.c and the pattern *. the shortest left match is "a.", leaving b.c; the
	// longest is "a.b.", leaving c. With no match the whole value is kept.
	for (size_t k = 0; k <= len; ++k) {
		size_t i = longest ? len - k : k; // length of the part tried
		if (left) {
			// fnmatch has no length argument, so the value is cut at i for the call and then
			// mended. For i == len this just rewrites the final NUL.
			char saved = value[i];
			value[i] = 0;
			int m = fnmatch(pattern, value, 0);
			value[i] = saved;
			if (!m) {
				keep_from = i;
				break;
			}
		} else if (!fnmatch(pattern, value + len - i, 0)) {
			keep_to = len - i;
			break;
		}
	}
	out = arena_next + value_at;
	copy_value_out(value + keep_from, keep_to - keep_from, quoted, quotes);
	free(value);
	free(pattern);
	allow_interrupts();
}

// An empty word counts as no word: the default message is used, with " or null" added for the
// colon forms.
ZL_NORETURN static void param_unset_error(const char *name, size_t n, const char *word, int colon)
{
	const char *msg = word && *word ? word : "parameter not set";
	shell_error("%.*s: %s%s", (int)n, name, msg, (!word || !*word) && colon ? " or null" : "");
}

// p is at the type byte, followed by the name, '=' and, except in the plain form, an operand
// closed by an end mark. Returns the position after all of it. The loop runs a second time only
// after an assignment, to read the new value back.
static const char *expand_param(const char *p, int flags)
{
	int type_byte = (unsigned char)*p++;
	int type = type_byte & PARAM_TYPE_MASK;
	int colon = type_byte & PARAM_COLON;
	int quoted = (type_byte & PARAM_QUOTED) != 0;
	const char *name = p;
	const char *eq = strchr(p, '=');
	size_t name_len = eq - name;
	p = eq + 1;
	// Whether the value is open to splitting: when unquoted, or for "$@" with at least one
	// parameter, which breaks between parameters.
	bool easy = !quoted || (name[0] == '@' && name_len == 1 && param_count() > 0);
	size_t begin = out_len();
	for (;;) {
		long long len = param_value(name, name_len, type, quoted, flags);
		// The colon makes an empty value count as unset: 0 becomes -1, while a length of 3 becomes
		// 2 and stays set.
		if (colon)
			--len;
		switch (type) {
		case PARAM_PLUS:
			// Turns the test round, so that the operand is used when the value is set: length 3
			// gives -4, unset (-1) gives 0. With the colon an empty value has already become -1
			// and also gives 0.
			len = -1 - len;
			[[fallthrough]];
		case PARAM_MINUS:
			if (len < 0) {
				out = arena_next + begin;
				++nesting;
				// The recursive call reads up to and past the operand's end mark and advances
				// cmdsub_cursor for good, so no skip_operand follows here. XF_OPERAND lets the
				// literal text of an unquoted operand be split as well.
				const char *after = expand_text(p, flags | XF_TILDE |
								      (quoted ? XF_QUOTED_OPERAND : XF_OPERAND));
				--nesting;
				return after;
			}
			if (easy)
				record_region(begin, out_len(), 0);
			return skip_operand(p);
		case PARAM_ASSIGN:
		case PARAM_QUESTION:
			if (len < 0) {
				out = arena_next + begin;
				// No flags, so the word comes out without quote or escape marks, ready to be a
				// message or a variable's value.
				expand_operand(p, 0);
				put(0);
				char *word = arena_next + begin;
				if (type == PARAM_QUESTION)
					param_unset_error(name, name_len, word, colon);
				// Only a real variable name can be assigned; a positional or special parameter
				// ends in the error.
				if (name_end(name) != eq)
					shell_error("%.*s: bad variable name", (int)name_len, name);
				// name and word are copied: set_var may run callbacks.
				defer_interrupts();
				char *text = (char *)heap_alloc(name_len + strlen(word) + 2);
				memcpy(text, name, name_len);
				text[name_len] = 0;
				strcpy(text + name_len + 1, word);
				allow_interrupts();
				out = arena_next + begin;
				set_var(text, text + name_len + 1, 0);
				free(text);
				// The regions recorded while the word was expanded describe text that has just
				// been dropped.
				remove_regions_from(begin);
				// Without this, ${x:=} would assign an empty value, find it null again and loop
				// forever.
				colon = 0;
				continue;
			}
			if (easy)
				record_region(begin, out_len(), 0);
			return skip_operand(p);
		}
		// The forms with a word of their own for the unset case have returned by now, so nounset
		// applies to plain values, lengths and trims.
		if (len < 0 && opt_nounset == 1)
			param_unset_error(name, name_len, nullptr, 0);
		if (type == PARAM_LENGTH) {
			out = arena_next + begin;
			out = number_to_text(len > 0 ? len : 0, out);
			if (!quoted)
				record_region(begin, out_len(), 0);
			return skip_operand(p);
		}
		if (type == PARAM_PLAIN) {
			// When quoted is set here the value is "$@", so the region is nul_only and IFS bytes
			// inside a parameter do not split it.
			if (easy)
				record_region(begin, out_len(), quoted);
			return p;
		}
		// The trimming forms.
		if (len >= 0) {
			trim_value(begin, p, type, quoted, flags);
			// Expanding the pattern may have recorded regions at offsets that now hold the trimmed
			// value or lie past its end.
			remove_regions_from(begin);
			record_region(begin, out_len(), quoted);
		}
		return skip_operand(p);
	}
}

// ------------------------------------------------- substitution, arithmetic

// capture_inprocess expands words of its own in the middle of this
// expansion: the state of the one under way is put aside meanwhile.
static bool capture_without_subshell(union node *tree, char **text, size_t *len)
{
	split_region saved_first = first_region;
	split_region *saved_last = last_region;
	node_list *saved_cursor = cmdsub_cursor;
	int saved_nesting = nesting, saved_arith = arith_open;
	// The head is saved by value and its link cut, so that free_regions below frees the inner
	// nodes and not those of the outer expansion. The caller must restore out itself.
	first_region.next = nullptr;
	last_region = nullptr;
	bool done = capture_inprocess(tree, text, len);
	free_regions();
	first_region = saved_first;
	last_region = saved_last;
	cmdsub_cursor = saved_cursor;
	nesting = saved_nesting;
	arith_open = saved_arith;
	return done;
}

static void expand_cmdsub(union node *tree, int quoted, int flags)
{
	int quotes = flags & (XF_FIELDS | XF_CASE_PATTERN);
	size_t begin = out_len();
	arena_mark mark;
	arena_set_mark(&mark);
	// Claims the unfinished result, so that anything the capture or the fork allocates lands
	// behind it. Popping the mark makes it the open text again, and out is then recomputed from
	// begin.
	arena_alloc(begin + 1);
	defer_interrupts();
	int fd = -1;
	job_record *job = nullptr;
	char *captured = nullptr;
	size_t captured_len = 0;
	bool done = tree && capture_without_subshell(tree, &captured, &captured_len);
	if (done) {
		arena_pop_mark(&mark);
		out = arena_next + begin;
		copy_value_out(captured, captured_len, quoted, quotes);
		free(captured);
	} else if (tree) {
		int pip[2];
		if (pipe(pip) < 0)
			shell_error("Pipe call failed");
		job = new_job(1);
		if (spawn_shell(job, tree, SPAWN_NOJOB) == 0) {
			// The child inherits the deferral made above and has to lift it to be interruptible.
			force_allow_interrupts();
			close(pip[0]);
			// If the pipe's write end already is descriptor 1, closing it would lose the output.
			if (pip[1] != 1) {
				dup2(pip[1], 1);
				close(pip[1]);
			}
			opt_errexit = 0;
			run_tree(tree, EVAL_EXIT_AFTER);
		}
		// The parent must drop its write end, or the read loop below would never see the end of
		// the output.
		close(pip[1]);
		fd = pip[0];
	}
	if (!done) {
		arena_pop_mark(&mark);
		out = arena_next + begin;
	}
	if (fd >= 0) {
		char buf[128];
		for (;;) {
			ssize_t n = safe_read(fd, buf, sizeof(buf));
			if (n <= 0)
				break;
			copy_value_out(buf, (size_t)n, quoted, quotes);
		}
		close(fd);
		// Waiting comes after reading to the end: a child blocked on a full pipe would never exit.
		cmdsub_status = await_job(job);
	}
	allow_interrupts();
	// Strips all trailing newlines of the output, but stops at begin so that newlines from earlier
	// in the word stay.
	while (out_len() > begin && out[-1] == '\n')
		--out;
	if (!quoted)
		record_region(begin, out_len(), 0);
}

// Called at the end mark, when the expression has already been expanded into the result. It
// searches back for the nearest start mark, evaluates what follows and writes the number over it.
static void expand_arith(int flags)
{
	char *start = arena_next;
	char *m = out;
	for (;;) {
		if (m == start)
			shell_error("Syntax error: %s", "arithmetic");
		--m;
		if ((unsigned char)*m != MARK_ARITH)
			continue;
		// An odd number of escape marks before the byte makes it data; with an even number they
		// escape one another and the start mark is real.
		int escapes = 0;
		for (char *e = m; e > start && (unsigned char)e[-1] == MARK_ESCAPED; --e)
			++escapes;
		if (!(escapes & 1))
			break;
	}
	size_t at = m - start;
	// Substitutions inside the expression are not fields of their own; only the resulting number
	// may be split.
	remove_regions_from(at);
	int quoted = m[1] == '"';
	// This may move the result, so start and m are not used after it; expr is computed afresh from
	// at.
	put(0);
	char *expr = arena_next + at + 2;
	if (flags & (XF_FIELDS | XF_CASE_PATTERN))
		strip_marks(expr);
	int64_t v = shell_arith(expr);
	out = number_to_text(v, arena_next + at);
	if (!quoted)
		record_region(at, out_len(), 0);
}

// ------------------------------------------------------------- the loop

static bool at_quoted_dollar_at(const char *p)
{
	return (unsigned char)p[0] == MARK_PARAM && (unsigned char)p[1] == (PARAM_PLAIN | PARAM_QUOTED) &&
	       p[2] == '@' && p[3] == '=' && (unsigned char)p[4] == MARK_QUOTE;
}

// Copies ordinary bytes and hands each mark to its step. It ends at the NUL, which it returns a
// pointer to, or just after the end mark of the operand it was called for.
static const char *expand_text(const char *p, int flags)
{
	int quotes = flags & (XF_FIELDS | XF_CASE_PATTERN);
	int in_quotes = 0;
	if (flags & XF_TILDE) {
		// The flag is for the start of the text only.
		flags &= ~XF_TILDE;
		const char *q = p;
		if ((flags & XF_QUOTED_OPERAND) && (unsigned char)*q == MARK_ESCAPED)
			++q;
		if (*q == '~')
			p = expand_tilde(q, flags);
	}
	size_t run_start = out_len();
	for (;;) {
		// Stream a here-document body out in pieces at a safe point.
		if (heredoc_sink_fd >= 0 && !nesting && !arith_open && out_len() >= 1024) {
			zl_full_write(heredoc_sink_fd, arena_next, out_len());
			out = arena_next;
			run_start = 0;
		}
		unsigned char c = (unsigned char)*p;
		bool stop = !c || c == MARK_QUOTE || c == MARK_PARAM_END || c == MARK_ESCAPED ||
			    c == MARK_PARAM || c == MARK_CMDSUB || c == MARK_CMDSUB_QUOTED ||
			    c == MARK_ARITH_END ||
			    ((flags & XF_ASSIGN_TILDE) && (c == ':' || (c == '=' && !(flags & XF_ASSIGN_TILDE_NEXT))));
		if (!stop) {
			if (c == MARK_ARITH)
				++arith_open;
			put(c);
			++p;
			continue;
		}
		// In an unquoted operand literal text splits too: ${x:-a b} gives two fields when x is
		// unset.
		if ((flags & XF_OPERAND) && !in_quotes)
			record_region(run_start, out_len(), 0);
		++p;
		switch (c) {
		case 0:
			return p - 1;
		case MARK_PARAM_END:
			return p;
		case '=':
			// Only the first '=' introduces a tilde; after it just the colons do, as in
			// PATH=~/a:~/b.
			flags |= XF_ASSIGN_TILDE_NEXT;
			[[fallthrough]];
		case ':':
			put(c);
			if (*p == '~')
				p = expand_tilde(p, flags);
			break;
		case MARK_QUOTE:
			// The quote marks of a lone "$@" are not copied. With no parameters the result then
			// stays empty and the word gives no field, whereas copied marks would make an empty
			// one.
			if (!in_quotes && at_quoted_dollar_at(p)) {
				p = expand_param(p + 1, flags) + 1;
				break;
			}
			in_quotes ^= 1;
			if (quotes)
				put(c);
			break;
		case MARK_ESCAPED:
			if (quotes)
				put(c);
			if (*p)
				put(*p++);
			break;
		case MARK_PARAM:
			p = expand_param(p, flags);
			break;
		case MARK_CMDSUB:
		case MARK_CMDSUB_QUOTED:
			expand_cmdsub(cmdsub_cursor ? cmdsub_cursor->node : nullptr, c == MARK_CMDSUB_QUOTED, flags);
			if (cmdsub_cursor)
				cmdsub_cursor = cmdsub_cursor->next;
			break;
		case MARK_ARITH_END:
			if (arith_open)
				--arith_open;
			expand_arith(flags);
			break;
		}
		// The next literal run starts after what was just expanded, which recorded its own region
		// if it needed one.
		run_start = out_len();
	}
}

// Quote removal in place: marks dropped, escaped bytes kept.
char *strip_marks(char *text)
{
	char *q = text;
	for (const char *p = text; *p; ++p) {
		unsigned char c = (unsigned char)*p;
		if (c == MARK_QUOTE)
			continue;
		// The byte after an escape mark is copied whatever it is, even one that looks like a mark.
		if (c == MARK_ESCAPED && !*++p)
			break;
		*q++ = *p;
	}
	*q = 0;
	return text;
}

// Escaped characters do not count. A lone '[' does, but glob_walk then finds no pattern in it and
// hands the word back unchanged.
static bool has_glob_chars(const char *p)
{
	for (; *p; ++p) {
		unsigned char c = (unsigned char)*p;
		if (c == MARK_ESCAPED) {
			if (!*++p)
				break;
		} else if (c == '*' || c == '?' || c == '[') {
			return true;
		}
	}
	return false;
}

// Resets the state shared by all steps, so an expansion started in the middle of another must go
// through capture_without_subshell. Without a list the text is left open on the arena for the
// caller, ending at expanded_text_end.
void expand_word(union node *word, field_collector *list, int flags)
{
	cmdsub_cursor = word->word.cmdsubs;
	out = arena_start_text();
	free_regions();
	nesting = 0;
	arith_open = 0;
	expand_text(word->word.text, flags);
	if (!list)
		return;
	size_t len = out_len();
	put(0);
	char *text = arena_claim_text(out - 1);
	if (flags & XF_FIELDS) {
		field_collector split = {nullptr, &split.head};
		// Without regions the result is one field. An empty result adds none, but "" still holds
		// its two quote marks here, so it does add one, which strip_marks empties.
		if (last_region)
			split_fields(text, &first_region, &split);
		else if (*text || len)
			add_field(&split, text);
		free_regions();
		// Marks come off only after the check for pattern characters, as they tell a quoted * from
		// an active one.
		for (field_list *f = split.head; f; f = f->next) {
			if (opt_noglob == 1 || !has_glob_chars(f->text))
				add_field(list, strip_marks(f->text));
			else
				glob_word(f, list);
		}
		return;
	}
	free_regions();
	// A case pattern keeps its marks, since case_match passes them on to glob_prepare.
	if (flags & XF_REDIR)
		strip_marks(text);
	add_field(list, text);
}

// The end of a here-document body expanded by expand_word without a list.
char *expanded_text_end(void)
{
	return out;
}

void expand_args(union node *words, field_collector *list, int flags)
{
	for (; words; words = words->word.next)
		expand_word(words, list, flags);
}

// Counts first to size the array with its closing null. The strings are shared with the list, not
// copied; count may be null.
char **fields_to_vector(field_collector *list, int *count)
{
	int n = 0;
	for (field_list *f = list->head; f; f = f->next)
		++n;
	char **v = (char **)arena_alloc((n + 1) * sizeof(char *));
	n = 0;
	for (field_list *f = list->head; f; f = f->next)
		v[n++] = f->text;
	v[n] = nullptr;
	if (count)
		*count = n;
	return v;
}
