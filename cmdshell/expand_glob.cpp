// Patterns of expanded words: the form fnmatch takes, file-name
// generation and case matching.
#include "shell.h"
#include "expand_parts.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

// A heap copy for fnmatch: escaped bytes made literal with a backslash.
// Inside a quoted trimming pattern only the parts between its own quote
// marks are literal.
char *glob_prepare(const char *text, int quoted)
{
	// At worst each byte gains a backslash, hence twice the length plus the NUL.
	char *copy = (char *)heap_alloc(2 * strlen(text) + 1);
	char *q = copy;
	int inner_quotes = 0;
	for (const char *p = text; *p; ++p) {
		unsigned char c = (unsigned char)*p;
		if (c == MARK_QUOTE) {
			inner_quotes ^= 1;
			continue;
		}
		if (c == MARK_ESCAPED) {
			if (!*++p)
				break;
			bool literal = !quoted || inner_quotes;
			// If the copy ends in a single backslash, that one already makes this byte literal; a
			// second would pair with it and leave the byte active. After a pair of backslashes a
			// new one is needed.
			bool after_backslash = q > copy && q[-1] == '\\' && !(q - 1 > copy && q[-2] == '\\');
			// A slash gets no backslash because glob_walk cuts the pattern at slashes, which would
			// leave it dangling on the component before.
			if (literal && *p != '/' && !after_backslash)
				*q++ = '\\';
		}
		*q++ = *p;
	}
	*q = 0;
	return copy;
}

namespace {
// buf holds the path being built and is overwritten for each entry, so matches keeps heap copies,
// which glob_word frees.
struct glob_state {
	char *buf;
	size_t size;
	char **matches;
	size_t count, cap;
};
}

static void add_match(glob_state *g, const char *path)
{
	if (g->count == g->cap) {
		g->cap = g->cap ? 2 * g->cap : 16;
		g->matches = (char **)heap_realloc(g->matches, g->cap * sizeof(char *));
	}
	g->matches[g->count++] = heap_strdup(path);
}

// Copies a fixed part of the pattern, dropping its backslashes.
static char *copy_fixed(char *dst, const char *src, size_t n)
{
	for (size_t i = 0; i < n; ++i) {
		if (src[i] == '\\' && i + 1 < n)
			++i;
		*dst++ = src[i];
	}
	*dst = 0;
	return dst;
}

static void glob_walk(glob_state *g, char *dir_end, const char *name)
{
	const char *p = name;
	const char *component = name;
	bool pattern = false;
	for (; *p && !pattern; ++p) {
		if (*p == '*' || *p == '?') {
			pattern = true;
		} else if (*p == '[') {
			// A '[' is active only if a ']' closes it within the same component.
			const char *q = p + 1;
			if (*q == '!')
				++q;
			for (; *q && *q != '/'; ++q) {
				if (*q == '\\' && q[1])
					++q;
				else if (*q == ']') {
					pattern = true;
					break;
				}
			}
		} else if (*p == '\\' && p[1]) {
			++p;
		} else if (*p == '/') {
			component = p + 1;
		}
	}
	if (!pattern) {
		copy_fixed(dir_end, name, strlen(name));
		struct stat st;
		if (dir_end == g->buf || lstat(g->buf, &st) == 0)
			add_match(g, g->buf);
		return;
	}
	char *prefix_end = copy_fixed(dir_end, name, component - name);
	const char *rest = strchr(component, '/');
	size_t comp_len = rest ? (size_t)(rest - component) : strlen(component);
	char *comp = (char *)heap_alloc(comp_len + 1);
	memcpy(comp, component, comp_len);
	comp[comp_len] = 0;
	const char *dirname;
	char saved = 0;
	if (prefix_end == g->buf) {
		dirname = ".";
	} else if (prefix_end == g->buf + 1 && g->buf[0] == '/') {
		dirname = "/";
	} else {
		// The slash is cut off for opendir and put back, as entry names are appended after it.
		saved = prefix_end[-1];
		prefix_end[-1] = 0;
		dirname = g->buf;
	}
	DIR *d = opendir(dirname);
	if (saved)
		prefix_end[-1] = saved;
	if (d) {
		// Names with a leading dot, including . and .., match only a pattern that begins with a
		// dot itself.
		bool dot_ok = comp[0] == '.' || (comp[0] == '\\' && comp[1] == '.');
		struct dirent *e;
		// glob_word defers interrupts, so a pending one has to end the scan here.
		while ((e = readdir(d)) && !int_waiting) {
			if (e->d_name[0] == '.' && !dot_ok)
				continue;
			if (fnmatch(comp, e->d_name, 0))
				continue;
			size_t n = strlen(e->d_name);
			// A name that does not fit with a slash and a NUL is passed over, which keeps the
			// fixed buffer from overflowing.
			if ((size_t)(prefix_end - g->buf) + n + 2 >= g->size)
				continue;
			memcpy(prefix_end, e->d_name, n + 1);
			if (!rest) {
				add_match(g, g->buf);
			} else {
				prefix_end[n] = '/';
				// An entry that is not a directory yields nothing, as lstat or opendir fails below
				// it.
				glob_walk(g, prefix_end + n + 1, rest + 1);
			}
		}
		closedir(d);
	}
	free(comp);
}

static int compare_bytes(const void *a, const void *b)
{
	return strcmp(*(char *const *)a, *(char *const *)b);
}

void glob_word(field_list *f, field_collector *list)
{
	defer_interrupts();
	char *pattern = glob_prepare(f->text, 0);
	glob_state g;
	g.size = strlen(pattern) + 2048;
	g.buf = (char *)heap_alloc(g.size);
	g.matches = nullptr;
	g.count = g.cap = 0;
	glob_walk(&g, g.buf, pattern);
	free(pattern);
	free(g.buf);
	if (!g.count) {
		allow_interrupts();
		add_field(list, strip_marks(f->text));
		return;
	}
	qsort(g.matches, g.count, sizeof(char *), compare_bytes);
	for (size_t i = 0; i < g.count; ++i) {
		// Fields live on the arena; the heap copies served only for collecting and sorting.
		add_field(list, arena_strdup(g.matches[i]));
		free(g.matches[i]);
	}
	free(g.matches);
	allow_interrupts();
}

bool case_match(union node *pattern, const char *subject)
{
	arena_mark mark;
	arena_set_mark(&mark);
	field_collector list = {nullptr, &list.head};
	expand_word(pattern, &list, XF_TILDE | XF_CASE_PATTERN);
	defer_interrupts();
	// Without XF_FIELDS expand_word adds exactly one field, even for an empty pattern, so head is
	// not null.
	char *prepared = glob_prepare(list.head->text, 0);
	bool match = fnmatch(prepared, subject, 0) == 0;
	free(prepared);
	allow_interrupts();
	arena_pop_mark(&mark);
	return match;
}
