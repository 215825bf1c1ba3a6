// Here-document bodies: the redirections waiting for one, read in turn
// at the end of the line, and the marker line that ends each.
#include "shell.h"
#include "lexer_parts.h"

namespace {
struct heredoc_entry {
	heredoc_entry *next;
	union node *here;
	char *marker;
	int strip_tabs;
};
heredoc_entry *pending_heredocs;
heredoc_entry *current_heredoc;
}

void reset_heredocs(void)
{
	pending_heredocs = nullptr;
	current_heredoc = nullptr;
}

// The node of a << redirection and the entry its body is read into,
// with the "-" of "<<-" read.
union node *new_heredoc_redir(void)
{
	union node *n = (union node *)node_alloc(sizeof(node_here));
	heredoc_entry *h = (heredoc_entry *)arena_alloc(sizeof(heredoc_entry));
	h->here = n;
	h->next = nullptr;
	h->marker = nullptr;
	h->strip_tabs = 0;
	if (input_char() == '-')
		h->strip_tabs = 1;
	else
		unread_char();
	current_heredoc = h;
	n->here.here_body = nullptr;
	return n;
}

// At the start of every line of a here-document body: the end marker.
int check_end_marker(const char *marker, int strip_tabs, int c)
{
	static char line[80];
	if (c == IN_ALIAS_END)
		c = input_char_past_alias();
	if (strip_tabs)
		while (c == '\t')
			c = input_char_past_alias();
	if (c != (unsigned char)marker[0])
		return c;
	int n = 0, d = 0;
	while (n < 79) {
		d = input_char();
		if (d == IN_EOF || d == IN_ALIAS_END)
			break;
		line[n++] = (char)d;
		if (d == '\n')
			break;
	}
	line[n] = 0;
	const char *q = marker + 1;
	const char *p = line;
	while (*q && *p == *q) {
		++p;
		++q;
	}
	if (!*q && p[0] == '\n' && !p[1]) {
		++input_line;
		prompt_pending = prompt_enabled;
		return IN_EOF;
	}
	// A marker line cut short by the end of the input (or of the text of
	// a backquote substitution), or followed by the ")" that closes the
	// $(...) around it, ends the body as well.
	if (!*q && ((!*p && d == IN_EOF) || (*p == ')' && in_new_cmdsub))) {
		if (*p)
			push_text(p, nullptr);
		return IN_EOF;
	}
	if (n || d != IN_EOF)
		push_text(line, nullptr);
	return c;
}

// The parser hands over the here-document it just made (marker set).
void queue_heredoc(char *marker)
{
	heredoc_entry *h = current_heredoc;
	h->marker = marker;
	heredoc_entry **pp = &pending_heredocs;
	while (*pp)
		pp = &(*pp)->next;
	*pp = h;
}

bool heredocs_pending(void)
{
	return pending_heredocs != nullptr;
}

void read_heredoc_bodies(void)
{
	heredoc_entry *h = pending_heredocs;
	pending_heredocs = nullptr;
	for (; h; h = h->next) {
		if (prompt_pending) {
			set_prompt(2);
			prompt_pending = 0;
		}
		int syntax = h->here->type == NODE_HERE_LITERAL ? SYN_SQUOTE : SYN_DQUOTE;
		scan_word(input_char(), syntax, h->marker, h->strip_tabs);
		union node *n = (union node *)node_alloc(sizeof(node_word));
		n->type = NODE_WORD;
		n->word.next = nullptr;
		n->word.text = word_text;
		n->word.cmdsubs = cmdsub_list;
		h->here->here.here_body = n;
	}
}
