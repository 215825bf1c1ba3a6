// sed's executor: runs every line of an input through the command list,
// with the pattern space, the hold space and the queue of appended text.
#include "sed.h"

#include <fcntl.h>

sed_state sed;

namespace {

// A pattern or hold space. The text is always followed by a NUL byte,
// which regexec-watching tools expect, though the text may hold NULs.
struct space {
	char *data;
	size_t len, cap;

	void reserve(size_t n) // room for n bytes and the NUL
	{
		if (n + 1 > cap) {
			cap = n < 64 ? 64 : n + n / 2;
			data = (char *)xrealloc(data, cap);
		}
	}
	void set_length(size_t n)
	{
		len = n;
		data[n] = '\0';
	}
	void assign(const char *s, size_t n)
	{
		reserve(n);
		if (n)
			memcpy(data, s, n);
		set_length(n);
	}
	void append(const char *s, size_t n)
	{
		reserve(len + n);
		if (n)
			memcpy(data + len, s, n);
		set_length(len + n);
	}
	void append_line(const space &other) // a newline, then the other's text
	{
		reserve(len + 1 + other.len);
		data[len++] = '\n';
		append(other.data, other.len);
	}
};

// Text queued by `a` and `r`, written at the end of the cycle.
struct queued {
	const char *text;
	size_t len;
	bool owned; // file contents read by `r`
};

enum cycle_end { END_PRINT, END_DELETE, END_QUIT };

space pattern, hold, result;
bool no_newline;     // the current line lacked its newline
bool substituted;    // for `t`
sed_input input;
queued *queue;
size_t queue_len, queue_cap;

void enqueue(const char *text, size_t len, bool owned)
{
	if (queue_len == queue_cap) {
		queue_cap = queue_cap ? 2 * queue_cap : 8;
		queue = (queued *)xrealloc(queue, queue_cap * sizeof *queue);
	}
	queue[queue_len++] = {text, len, owned};
}

void write_queue(void)
{
	for (size_t i = 0; i < queue_len; ++i) {
		queued &q = queue[i];
		sed_write_line(sed.out, q.text, q.len, false);
		if (q.owned)
			free((void *)q.text);
	}
	queue_len = 0;
}

// `r`: the whole file, queued without its last newline (written again
// after it); a file that cannot be read queues nothing.
void enqueue_file(const char *name)
{
	int fd = open(name, O_RDONLY);
	if (fd < 0)
		return;
	size_t len;
	char *text = zl_read_fd_to_end(fd, &len);
	close(fd);
	if (!text || len == 0) {
		free(text);
		return;
	}
	enqueue(text, text[len - 1] == '\n' ? len - 1 : len, true);
}

bool read_line(space &into)
{
	const char *line;
	size_t len;
	if (!sed_input_line(&input, &line, &len, &no_newline))
		return false;
	into.assign(line, len);
	++sed.line_number;
	return true;
}

bool is_last_line(void)
{
	return !sed_input_more(&input);
}

bool regex_matches(sed_regex *rx)
{
	return sed_regex_search(rx, pattern.data, pattern.len, 0, nullptr, 0);
}

// Whether the command's addresses select the current line; opens and
// closes its range on the way.
bool applies(sed_command *cmd)
{
	bool has_last = cmd->last_line || cmd->last_regex;
	bool selected;
	if (!cmd->in_range) {
		if (cmd->first_line > 0)
			selected = sed.line_number == cmd->first_line;
		else if (cmd->first_line < 0)
			selected = is_last_line();
		else if (cmd->first_regex)
			selected = regex_matches(cmd->first_regex);
		else
			selected = true;
		// The end expression is not tried on the line that opened the range.
		if (selected && has_last)
			cmd->in_range = cmd->last_line > 0 ? sed.line_number < cmd->last_line
			                : cmd->last_line < 0 ? !is_last_line() : true;
	} else {
		selected = true;
		cmd->in_range = cmd->last_line > 0 ? sed.line_number < cmd->last_line
		                : cmd->last_line < 0 ? !is_last_line() : !regex_matches(cmd->last_regex);
	}
	return selected != cmd->invert;
}

sed_command *find_label(sed_command *cmd)
{
	if (!cmd->jump) {
		for (sed_command *c = sed.commands; c; c = c->next)
			if (c->cmd == ':' && c->text && !strcmp(c->text, cmd->text)) {
				cmd->jump = c;
				break;
			}
		if (!cmd->jump)
			zl_error_msg_and_die("Can't find label for jump to `%s'", cmd->text);
	}
	return cmd->jump;
}

// The `}` that ends the block a `{` starts: the first one after it.
sed_command *block_end(sed_command *cmd)
{
	if (!cmd->jump) {
		sed_command *c = cmd->next;
		while (c && c->cmd != '}')
			c = c->next;
		if (!c)
			zl_error_msg_and_die("Unterminated {");
		cmd->jump = c;
	}
	return cmd->jump;
}

void append_replacement(const sed_command *cmd, const regmatch_t *m, size_t nmatch)
{
	for (unsigned i = 0; i < cmd->piece_count; ++i) {
		const sed_piece &p = cmd->pieces[i];
		if (p.text)
			result.append(p.text, p.len);
		else if ((size_t)p.group < nmatch && m[p.group].rm_so >= 0)
			result.append(pattern.data + m[p.group].rm_so, m[p.group].rm_eo - m[p.group].rm_so);
	}
}

void substitute(sed_command *cmd)
{
	sed_regex *rx = cmd->subst_regex ? cmd->subst_regex : sed.previous_regex;
	if (!rx)
		zl_error_msg_and_die("No previous regexp.");
	sed.previous_regex = rx;
	regmatch_t m[10];
	size_t groups = rx->re.re_nsub < (size_t)cmd->max_group ? rx->re.re_nsub : cmd->max_group;
	size_t nmatch = groups + 1;
	const char *ps = pattern.data;
	size_t len = pattern.len, pos = 0;
	if (!sed_regex_search(rx, ps, len, 0, m, nmatch))
		return;
	result.set_length(0);
	int count = 0;
	bool made = false;
	for (bool first = true;; first = false) {
		size_t so = m[0].rm_so, eo = m[0].rm_eo;
		// An empty match where the scan goes on counts only as the first.
		if (so == eo && so == pos && !first) {
			result.append(ps + pos, 1);
			++pos;
		} else if (cmd->occurrence && ++count != cmd->occurrence) {
			result.append(ps + pos, eo - pos);
			pos = eo;
		} else {
			result.append(ps + pos, so - pos);
			append_replacement(cmd, m, nmatch);
			made = true;
			pos = eo;
			if (cmd->occurrence)
				break;
		}
		// Matching goes on in the same text, so `^` holds only at its start.
		if (pos >= len || !sed_regex_search(rx, ps, len, pos, m, nmatch))
			break;
	}
	if (!made)
		return;
	result.append(ps + pos, len - pos);
	space t = pattern;
	pattern = result;
	result = t;
	substituted = true;
	if (cmd->print_after)
		sed_write_line(sed.out, pattern.data, pattern.len, no_newline);
	if (cmd->write_file)
		sed_write_line(cmd->write_file, pattern.data, pattern.len, no_newline);
}

// One cycle over the current line.
cycle_end run_commands(void)
{
	sed_command *cmd = sed.commands;
	while (cmd) {
		if (!applies(cmd)) {
			cmd = cmd->cmd == '{' ? block_end(cmd)->next : cmd->next;
			continue;
		}
		if (cmd->first_regex)
			sed.previous_regex = cmd->first_regex;
		switch (cmd->cmd) {
		case '=': {
			char num[24];
			int n = snprintf(num, sizeof num, "%lld", sed.line_number);
			sed_write_line(sed.out, num, n, false);
			break;
		}
		case 'p':
			sed_write_line(sed.out, pattern.data, pattern.len, no_newline);
			break;
		case 'P': {
			const char *nl = (const char *)memchr(pattern.data, '\n', pattern.len);
			if (nl)
				sed_write_line(sed.out, pattern.data, nl - pattern.data, false);
			else
				sed_write_line(sed.out, pattern.data, pattern.len, no_newline);
			break;
		}
		case 'a':
			enqueue(cmd->text, strlen(cmd->text), false);
			break;
		case 'r':
			enqueue_file(cmd->text);
			break;
		case 'i':
			sed_write_line(sed.out, cmd->text, strlen(cmd->text), false);
			break;
		case 'c':
			if (!cmd->in_range)
				sed_write_line(sed.out, cmd->text, strlen(cmd->text), false);
			return END_DELETE;
		case 'd':
			return END_DELETE;
		case 'D': {
			const char *nl = (const char *)memchr(pattern.data, '\n', pattern.len);
			if (!nl)
				return END_DELETE;
			size_t cut = nl + 1 - pattern.data;
			memmove(pattern.data, nl + 1, pattern.len - cut);
			pattern.set_length(pattern.len - cut);
			write_queue();
			cmd = sed.commands;
			continue;
		}
		case 'n':
			if (!sed.quiet)
				sed_write_line(sed.out, pattern.data, pattern.len, no_newline);
			if (is_last_line())
				return END_QUIT;
			write_queue();
			read_line(pattern);
			break;
		case 'N': {
			if (is_last_line())
				return END_DELETE;
			write_queue();
			read_line(result);
			pattern.append_line(result);
			break;
		}
		case 'q':
			return END_QUIT;
		case 'g':
			pattern.assign(hold.data, hold.len);
			no_newline = false;
			break;
		case 'G':
			pattern.append_line(hold);
			no_newline = false;
			break;
		case 'h':
			hold.assign(pattern.data, pattern.len);
			break;
		case 'H':
			hold.append_line(pattern);
			break;
		case 'x': {
			space t = pattern;
			pattern = hold;
			hold = t;
			no_newline = false;
			break;
		}
		case 's':
			substitute(cmd);
			break;
		case 't':
			if (!substituted)
				break;
			substituted = false;
			[[fallthrough]];
		case 'b':
			if (!cmd->text)
				return END_PRINT;
			cmd = find_label(cmd)->next;
			continue;
		case 'w':
			sed_write_line(cmd->write_file, pattern.data, pattern.len, no_newline);
			break;
		case 'y':
			for (size_t i = 0; i < pattern.len; ++i)
				pattern.data[i] = (char)cmd->translate[(unsigned char)pattern.data[i]];
			break;
		default: // { } : l
			break;
		}
		cmd = cmd->next;
	}
	return END_PRINT;
}

} // namespace

bool sed_process_file(int fd, const char *name)
{
	sed_input_open(&input, fd, name);
	hold.assign("", 0);
	result.assign("", 0);
	while (read_line(pattern)) {
		substituted = false;
		cycle_end end = run_commands();
		if (end != END_DELETE && !sed.quiet)
			sed_write_line(sed.out, pattern.data, pattern.len, no_newline);
		write_queue();
		if (end == END_QUIT)
			break;
	}
	sed_input_close(&input);
	return !input.failed;
}
