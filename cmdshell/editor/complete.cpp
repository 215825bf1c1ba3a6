// Name completion with the tab key: command names from PATH in command
// position, directories after "cd", file names elsewhere. One tab
// completes as far as the candidates agree; a second tab lists them.
#include "zl.h"

#include <dirent.h>
#include <sys/stat.h>

#include "cmdedit.h"
#include "cmdedit_int.h"

// Turns the text before the cursor into a plain word and a find type, gathers the names that fit
// and writes the result back into the line. complete_word drives these steps in order: parse,
// collect, tidy, insert. The candidates sit here in escaped form and outlive the key press, so a
// second tab can list them without a new search. Because collecting appends, the old list has to
// be dropped first; cmdedit_read_input drops the last one when the line ends.
static char **completions;
static int completion_count;

void complete_free(void)
{
	for (int i = 0; i < completion_count; ++i)
		free(completions[i]);
	free(completions);
	completions = nullptr;
	completion_count = 0;
}

// ------------------------------------------------ finding the word

namespace {

enum { QUOTED = 0x100 };

// One character of the line: its byte (with QUOTED when a backslash or
// quotes protect it) and the bytes of the line it came from.
struct tagged {
	// A quoted blank is ' ' | QUOTED and so never equals ' ': the parsing steps compare whole
	// values to find separators and mask with 0xff where quoting does not matter.
	unsigned short ch;
	// Both ends are inclusive, so a backslash pair at bytes 6 and 7 has start 6 and end 7. Offsets
	// stay below CMDEDIT_MAX_LINE, which a short can hold.
	short start, end;
};

struct tagged_text {
	tagged *t;
	int n;

	void drop(int from, int to) // removes elements [from, to)
	{
		memmove(t + from, t + to, (n - to) * sizeof(*t));
		n -= to - from;
	}
	void drop_front(int count) { drop(0, count); }
	// Gives 0 outside the text, so callers can look at neighbours without checking bounds.
	unsigned ch(int i) const { return i >= 0 && i < n ? t[i].ch : 0; }
};

void tag_characters(tagged_text *w, const char *line, int len)
{
	for (int i = 0; i < len; ++i) {
		unsigned char c = line[i];
		if (c == '\\' && i + 1 < len) {
			w->t[w->n++] = {(unsigned short)((unsigned char)line[i + 1] | QUOTED), (short)i,
					(short)(i + 1)};
			++i;
		} else {
			w->t[w->n++] = {c, (short)i, (short)i};
		}
	}
	// The quotes that open and close a region stay untagged, which lets completion_find_word leave
	// them out of the word. In "it's" within double quotes the apostrophe is tagged and remains
	// part of it.
	unsigned open_quote = 0;
	for (int i = 0; i < w->n; ++i) {
		unsigned c = w->t[i].ch;
		if (c == '\'' || c == '"') {
			if (!open_quote)
				open_quote = c;
			else if (c == open_quote)
				open_quote = 0;
			else
				w->t[i].ch |= QUOTED;
		} else if (open_quote && c != '$') {
			w->t[i].ch |= QUOTED;
		}
	}
}

// ";", "&", "|" and their doubles start a new command; ">&", "<&" and
// ">|" are redirections.
void drop_finished_commands(tagged_text *w)
{
	for (int i = 0; i < w->n; ++i) {
		unsigned c = w->ch(i), prev = w->ch(i - 1);
		if (c != ';' && c != '&' && c != '|')
			continue;
		if ((c == '&' && (prev == '>' || prev == '<')) || (c == '|' && prev == '>'))
			continue;
		// The comparison adds one for a doubled operator: "ls && ca" loses five elements and
		// leaves " ca". The scan then restarts at the new front.
		w->drop_front(i + 1 + (w->ch(i + 1) == c));
		i = -1;
	}
}

void drop_backquotes(tagged_text *w)
{
	for (int i = 0; i < w->n; ++i) {
		if (w->ch(i) != '`')
			continue;
		int j = i + 1;
		while (j < w->n && w->ch(j) != '`')
			++j;
		if (j == w->n) { // an open command substitution: its text is the command
			w->drop_front(i + 1);
			return;
		}
		w->drop(i, j + 1);
		// The element after the removed pair now sits at i, so the index steps back to examine it.
		--i;
	}
}

// The first pass cuts behind each opening bracket and counts it; the second cuts behind closers
// while a count is left. "(a) b" becomes "a) b", then " b", so the text after a closed group is
// read as a new command.
void drop_groups(tagged_text *w)
{
	int parens = 0, braces = 0;
	for (int i = 0; i < w->n; ++i) {
		unsigned c = w->ch(i);
		if (c == '(' || c == '{') {
			++(c == '(' ? parens : braces);
			w->drop_front(i + 1);
			i = -1;
		}
	}
	for (int i = 0; i < w->n && (parens || braces); ++i) {
		unsigned c = w->ch(i);
		if ((c == ')' && parens) || (c == '}' && braces)) {
			--(c == ')' ? parens : braces);
			w->drop_front(i + 1);
			i = -1;
		}
	}
}

// Expects leading blanks to be gone. "ca" gives programs, "cat fo" files and "cd sr" directories;
// a further separator, as in "cd a b", gives files.
int find_type(const tagged_text *w)
{
	int type = COMPLETE_PROGRAMS;
	bool is_cd = (w->ch(0) & 0xff) == 'c' && (w->ch(1) & 0xff) == 'd';
	for (int i = 0; i < w->n; ++i) {
		unsigned c = w->ch(i);
		if (c != ' ' && c != '<' && c != '>')
			continue;
		if (c == ' ' && type == COMPLETE_PROGRAMS && is_cd) {
			type = COMPLETE_DIRS;
			continue;
		}
		return COMPLETE_FILES;
	}
	return type;
}

} // namespace

int completion_find_word(const char *line, int n, char **word, int *span)
{
	tagged_text w = {(tagged *)xmalloc((n + 1) * sizeof(tagged)), 0};
	tag_characters(&w, line, n);
	drop_finished_commands(&w);
	drop_backquotes(&w);
	drop_groups(&w);
	int blanks = 0;
	while (w.ch(blanks) == ' ')
		++blanks;
	w.drop_front(blanks);
	int type = find_type(&w);

	for (int i = w.n - 1; i >= 0; --i) {
		unsigned c = w.ch(i);
		if (c == ' ' || c == '<' || c == '>' || c == '|' || c == '&') {
			w.drop_front(i + 1);
			break;
		}
	}
	int first = 0;
	while (w.ch(first) == '\'' || w.ch(first) == '"')
		++first;
	while ((w.ch(first) & 0xff) == '/' && first + 1 < w.n &&
	       ((w.ch(first + 1) & 0xff) == '/' || (w.ch(first + 1) & 0xff) == '~'))
		++first;

	char *out = (char *)xmalloc(w.n - first + 1);
	int len = 0;
	for (int i = first; i < w.n; ++i)
		if (w.ch(i) != '\'' && w.ch(i) != '"')
			out[len++] = (char)(w.ch(i) & 0xff);
	out[len] = '\0';
	*word = out;
	*span = first < w.n ? w.t[w.n - 1].end + 1 - w.t[first].start : 0;
	free(w.t);
	return type;
}

// --------------------------------------------- collecting candidates

namespace {

// Names get a backslash before these, so tag_characters reads an inserted name back as one word on
// the next tab.
const char escaped_chars[] = " `\"#$%^&*()=+{}[]:;'|\\<>";

// The editor holds only bytes a key can insert: names with control
// characters (a newline would end the command line) are not offered.
bool insertable(const char *name)
{
	for (const unsigned char *s = (const unsigned char *)name; *s; ++s)
		if (*s < 32 || *s == 127 || *s == 155)
			return false;
	return true;
}

bool executable_for_user(const struct stat *st)
{
	// For root, one execute bit of any class is enough.
	if (cmdedit.euid == 0)
		return st->st_mode & (S_IXUSR | S_IXGRP | S_IXOTH);
	return (st->st_uid == cmdedit.uid && (st->st_mode & S_IXUSR)) ||
	       (st->st_gid == cmdedit.gid && (st->st_mode & S_IXGRP)) || (st->st_mode & S_IXOTH);
}

void add_candidate(const char *name, const struct stat *st, int type)
{
	size_t len = strlen(name);
	// Worst case: every byte escaped, then one suffix character and the NUL.
	char *c = (char *)xmalloc(2 * len + 2);
	char *out = c;
	for (const char *s = name; *s; ++s) {
		if (strchr(escaped_chars, *s))
			*out++ = '\\';
		*out++ = *s;
	}
	// A directory ends in "/" so that the next tab can go on inside it; a blank marks a finished
	// word.
	if (S_ISDIR(st->st_mode)) {
		if (out == c || out[-1] != '/')
			*out++ = '/';
	} else if (type == COMPLETE_FILES || (type == COMPLETE_PROGRAMS && executable_for_user(st))) {
		*out++ = ' ';
	}
	*out = '\0';
	completions = (char **)xrealloc(completions, (completion_count + 1) * sizeof(char *));
	completions[completion_count++] = c;
}

// Entries of dir that begin with prefix; with_dir puts dir in front of
// the candidate names.
void scan_directory(const char *dir, const char *prefix, int type, bool with_dir)
{
	DIR *d = opendir(dir);
	if (!d)
		return;
	size_t prefix_len = strlen(prefix);
	while (struct dirent *entry = readdir(d)) {
		const char *name = entry->d_name;
		if (strncmp(name, prefix, prefix_len) != 0)
			continue;
		// With nothing typed, dot names stay hidden. The exception is "." in "/", which stands for
		// the root directory.
		if (name[0] == '.' && !prefix[0]) {
			if (strcmp(dir, "/") != 0 || name[1])
				continue;
			name = ""; // "/" itself
		}
		char *path = concat_path_file(dir, name);
		struct stat st;
		// stat follows links: a link to a directory counts as a directory, and a dangling link is
		// left out.
		if (insertable(name) && stat(path, &st) == 0 && (type != COMPLETE_DIRS || S_ISDIR(st.st_mode)))
			add_candidate(with_dir ? path : name, &st, type);
		free(path);
	}
	closedir(d);
}

void collect_candidates(const char *word, int type)
{
	if (const char *slash = strrchr(word, '/')) {
		// The slash stays in dir, so "/et" scans "/" rather than an empty name.
		char *dir = zl_xstrndup(word, slash - word + 1);
		scan_directory(dir, slash + 1, type, true);
		free(dir);
		return;
	}
	const char *path = cmdedit_path_lookup;
	if (type != COMPLETE_PROGRAMS || !path || !path[0] || strcmp(path, ":") == 0) {
		scan_directory(".", word, type, false);
		return;
	}
	// The entries are cut apart in place, so this works on a copy of the caller's string.
	char *dirs = zl_xstrdup(path);
	for (char *dir = dirs;;) {
		char *colon = strchr(dir, ':');
		if (colon)
			*colon = '\0';
		scan_directory(dir, word, type, false);
		if (!colon || !colon[1])
			break;
		dir = colon + 1;
	}
	free(dirs);
}

int compare_names(const void *a, const void *b)
{
	return strcmp(*(char *const *)a, *(char *const *)b);
}

// Sorted, without duplicates; "./" and "../" read "." and "..".
void tidy_candidates(void)
{
	// Done before sorting, so that the order matches the final names.
	for (int i = 0; i < completion_count; ++i)
		if (strcmp(completions[i], "./") == 0 || strcmp(completions[i], "../") == 0)
			completions[i][strlen(completions[i]) - 1] = '\0';
	if (completion_count > 1)
		qsort(completions, completion_count, sizeof(char *), compare_names);
	// Sorting has put equal names side by side, for instance a command found in two PATH
	// directories. kept never passes i, so the list can be compacted in place.
	int kept = 0;
	for (int i = 0; i < completion_count; ++i) {
		if (kept && strcmp(completions[kept - 1], completions[i]) == 0)
			free(completions[i]);
		else
			completions[kept++] = completions[i];
	}
	completion_count = kept;
}

// Needs at least one candidate. "main.c " and "main.h " agree on 5 bytes.
int common_prefix_length(void)
{
	int len = strlen(completions[0]);
	for (int i = 1; i < completion_count; ++i) {
		int j = 0;
		while (j < len && completions[i][j] == completions[0][j])
			++j;
		len = j;
	}
	return len;
}

// Down the columns, as wide as the longest candidate and two blanks.
void list_candidates(void)
{
	int width = 0;
	for (int i = 0; i < completion_count; ++i) {
		int len = strlen(completions[i]);
		if (len > width)
			width = len;
	}
	width += 2;
	int columns = cmdedit.width / width;
	// Rounded up: 10 candidates in 4 columns take 3 rows, and the first row shows numbers 0, 3, 6
	// and 9. If fewer than two columns fit, each name gets its own row.
	int rows = columns > 1 ? (completion_count + columns - 1) / columns : completion_count;
	for (int row = 0; row < rows; ++row) {
		int n = row;
		for (; columns > 1 && n + rows < completion_count; n += rows)
			printf("%-*s", width, completions[n]);
		printf("%s\n", completions[n]);
	}
}

// Replaces the span bytes before the cursor with the completion.
void insert_completion(const char *completion, int span)
{
	int len = strlen(completion);
	// A completion that would overfill the line is dropped whole, leaving line and cursor as they
	// were.
	if (cmdedit.len - span + len > CMDEDIT_MAX_LINE)
		return;
	int tail = cmdedit.pos;
	edit_move_left(span);
	int at = cmdedit.pos;
	// The tail, with its NUL, moves before the copy, or a longer completion would overwrite it. In
	// "cat ma x" with the cursor after "ma", "main.c " has at 4 and tail 6: " x" moves to 11 and
	// the length goes from 8 to 13.
	memmove(cmdedit.line + at + len, cmdedit.line + tail, cmdedit.len - tail + 1);
	memcpy(cmdedit.line + at, completion, len);
	cmdedit.len += len - (tail - at);
	edit_redraw(cmdedit.row, cmdedit.len - (at + len));
}

} // namespace

void complete_word(void)
{
	if (cmdedit.tab_pressed && completion_count) {
		// Saved because edit_new_line moves the cursor to the end of the line.
		int pos = cmdedit.pos;
		edit_new_line();
		list_candidates();
		// The listing leaves the cursor on a fresh row, so there are no rows to go up.
		edit_redraw(0, cmdedit.len - pos);
		return;
	}
	cmdedit.tab_pressed = true;
	char *word;
	int span;
	int type = completion_find_word(cmdedit.line, cmdedit.pos, &word, &span);
	complete_free();
	collect_candidates(word, type);
	tidy_candidates();
	free(word);
	if (completion_count == 1) {
		// The word is settled, so the next tab starts a new search instead of listing.
		cmdedit.tab_pressed = false;
		insert_completion(completions[0], span);
		return;
	}
	edit_beep();
	if (!completion_count)
		return;
	int len = common_prefix_length();
	if (!len)
		return;
	// A copy, because the full candidate is still needed for the listing.
	char *common = zl_xstrndup(completions[0], len);
	insert_completion(common, span);
	free(common);
}
