// The input layer: a stack of sources (descriptors, strings, alias texts)
// handed to the lexer one line at a time.
#include "shell.h"

#include <fcntl.h>

#include "cmdshell/editor/cmdedit.h"

enum { INPUT_BUFSIZE = 4097, INPUT_EOF_MARK = -99 };
static_assert((int)INPUT_BUFSIZE >= (int)CMDEDIT_BUFSIZE, "the line editor fills a whole input buffer");

namespace {
struct pushed_text {
	pushed_text *prev;
	const char *saved_pos;
	int saved_left;
	alias_entry *alias;
	const char *text;
};

struct input_source {
	input_source *prev;
	int saved_line;
	int fd;
	int saved_unread;
	int saved_left;
	const char *saved_pos;
	const char *saved_rest;
	char *buf;
	pushed_text *strings;
	pushed_text base_string;
};

char base_buffer[INPUT_BUFSIZE];
input_source base_source = {nullptr, 0, 0, 0, 0, nullptr, nullptr, base_buffer, nullptr, {}};
input_source *current_source = &base_source;
const char *input_pos;
const char *input_rest; // bytes read but not handed out start here
int input_left;
int input_unread;
}

int input_line = 1;
const char *editor_prompt = "";

int input_char(void)
{
	if (--input_left >= 0)
		return (unsigned char)*input_pos++;
	return refill_input();
}

int input_char_past_alias(void)
{
	int c;
	do
		c = input_char();
	while (c == IN_ALIAS_END);
	return c;
}

void unread_char(void)
{
	++input_left;
	--input_pos;
}

void set_prompt(int which)
{
	editor_prompt = which == 1 ? lookup_var("PS1") : which == 2 ? lookup_var("PS2") : "";
	if (!editor_prompt)
		editor_prompt = "";
}

// One interactive line through the line editor, which gets the prompt
// and the PATH to complete command names from. Results as read() gives
// them; 0 with errno EINTR is a line abandoned with the interrupt key.
int read_terminal_line(const char *prompt, char *buf, int size)
{
	return cmdedit_read_line(prompt, path_value(), buf, size);
}

static void push_source(void)
{
	input_source *s = current_source;
	s->saved_pos = input_pos;
	s->saved_rest = input_rest;
	s->saved_left = input_left;
	s->saved_unread = input_unread;
	s->saved_line = input_line;
	input_source *n = (input_source *)heap_alloc(sizeof(*n));
	memset(n, 0, sizeof(*n));
	n->prev = s;
	n->fd = -1;
	current_source = n;
}

// Script descriptors live above 9, clear of those a script redirects.
int move_fd_above_nine(int fd)
{
	if (fd >= 10)
		return fd;
	int high = fcntl(fd, F_DUPFD, 10);
	close(fd);
	if (high < 0)
		shell_error("Out of file descriptors");
	return high;
}

void set_input_file(const char *name, int push)
{
	defer_interrupts();
	int fd = open(name, O_RDONLY);
	if (fd < 0)
		shell_error("Can't open %s", name);
	set_input_fd(move_fd_above_nine(fd), push);
	allow_interrupts();
}

void set_input_fd(int fd, int push)
{
	fcntl(fd, F_SETFD, FD_CLOEXEC);
	if (push)
		push_source();
	current_source->fd = fd;
	if (!current_source->buf)
		current_source->buf = (char *)heap_alloc(INPUT_BUFSIZE);
	input_left = 0;
	input_unread = 0;
	input_rest = current_source->buf;
	input_line = 1;
}

void set_string_input(const char *text)
{
	defer_interrupts();
	push_source();
	input_pos = text;
	input_left = (int)strlen(text);
	input_unread = 0;
	input_rest = nullptr;
	input_line = 1;
	allow_interrupts();
}

static bool ends_in_blank(const char *text)
{
	size_t n = strlen(text);
	return n && (text[n - 1] == ' ' || text[n - 1] == '\t');
}

void push_text(const char *text, alias_entry *alias)
{
	defer_interrupts();
	input_source *s = current_source;
	pushed_text *t;
	if (!s->strings)
		t = &s->base_string;
	else
		t = (pushed_text *)heap_alloc(sizeof(*t));
	t->prev = s->strings;
	t->saved_pos = input_pos;
	t->saved_left = input_left;
	t->alias = alias;
	t->text = text;
	if (alias)
		alias->flags |= ALIAS_BUSY;
	s->strings = t;
	input_pos = text;
	input_left = (int)strlen(text);
	allow_interrupts();
}

void pop_text(void)
{
	defer_interrupts();
	input_source *s = current_source;
	pushed_text *t = s->strings;
	if (t->alias) {
		if (ends_in_blank(t->text))
			token_context |= CTX_ALIAS;
		alias_done(t->alias);
	}
	input_pos = t->saved_pos;
	input_left = t->saved_left;
	s->strings = t->prev;
	if (t != &s->base_string)
		free(t);
	allow_interrupts();
}

void pop_input(void)
{
	defer_interrupts();
	input_source *s = current_source;
	if (s->fd >= 0)
		close(s->fd);
	while (s->strings)
		pop_text();
	free(s->buf);
	current_source = s->prev;
	free(s);
	s = current_source;
	input_pos = s->saved_pos;
	input_rest = s->saved_rest;
	input_left = s->saved_left;
	input_unread = s->saved_unread;
	input_line = s->saved_line;
	allow_interrupts();
}

void pop_all_inputs(void)
{
	while (current_source != &base_source)
		pop_input();
}

void drop_script_input(void)
{
	pop_all_inputs();
	if (current_source->fd > 0) {
		close(current_source->fd);
		current_source->fd = 0;
	}
}

// Forgets what is buffered: after an error the rest of an interactive
// line is not run.
void reset_input(void)
{
	while (current_source->strings)
		pop_text();
	input_left = 0;
	input_unread = 0;
	input_rest = current_source->buf;
}

static int read_source(input_source *s)
{
	for (;;) {
		int n;
		if (opt_interactive == 1 && s->fd == 0 && is_root_shell) {
			errno = 0;
			n = read_terminal_line(editor_prompt, s->buf, INPUT_BUFSIZE - 1);
			if (n == 0 && errno == EINTR) {
				// The line was abandoned with the interrupt key.
				if (!trap_action[SIGINT])
					continue;
				s->buf[0] = '\n';
				n = 1;
				raise(SIGINT);
			}
		} else {
			n = (int)safe_read(s->fd, s->buf, INPUT_BUFSIZE - 1);
		}
		if (n < 0 && s->fd == 0 && errno == EAGAIN) {
			int flags = fcntl(0, F_GETFL);
			if (flags >= 0 && (flags & O_NONBLOCK)) {
				fcntl(0, F_SETFL, flags & ~O_NONBLOCK);
				write_err_text("sh: turning off NDELAY mode\n");
				continue;
			}
		}
		return n;
	}
}

int refill_input(void)
{
	input_source *s = current_source;
	while (s->strings) {
		pushed_text *t = s->strings;
		if (input_left == -1 && t->alias && !ends_in_blank(t->text)) {
			// Reported once: the count goes on below -1 so that the
			// next call pops the text.
			return IN_ALIAS_END;
		}
		pop_text();
		if (--input_left >= 0)
			return (unsigned char)*input_pos++;
	}
	if (input_left == INPUT_EOF_MARK || !s->buf)
		return IN_EOF;
	flush_all();
	for (;;) {
		if (input_unread <= 0) {
			int n = read_source(s);
			if (n <= 0) {
				input_unread = 0;
				input_left = INPUT_EOF_MARK;
				return IN_EOF;
			}
			input_rest = s->buf;
			input_unread = n;
		}
		// Hand out one line, dropping NUL bytes, compacted to the
		// front of what is left.
		char *line = (char *)input_rest;
		const char *p = input_rest;
		char *q = line;
		while (input_unread > 0) {
			char c = *p++;
			--input_unread;
			if (!c)
				continue;
			*q++ = c;
			if (c == '\n')
				break;
		}
		input_rest = p;
		if (q == line)
			continue;
		if (opt_verbose == 1) {
			defer_interrupts();
			fflush(stdout);
			fwrite(line, 1, q - line, stderr);
			fflush(stderr);
			allow_interrupts();
		}
		input_pos = line + 1;
		input_left = (int)(q - line) - 1;
		return (unsigned char)line[0];
	}
}
