// What the lexer's files share: the state of a word being read, the
// steps that read its substitutions and here-document lines, and reading
// a word for a here-document body.
#pragma once

#include "shell.h"

#include <cctype>

static inline bool is_name_start(int c) { return c == '_' || (c >= 0 && c < 128 && isalpha(c)); }
static inline bool is_name_char(int c) { return c == '_' || (c >= 0 && c < 128 && isalnum(c)); }
static inline bool is_special_param(int c) { return c >= 0 && strchr("!#$*-?@", c) && c; }
static inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The state of one word being read; scan_word's helpers share it.
struct word_scan {
	char *out;
	int syntax;
	int dblquote;
	int quotef;
	int subst_depth;
	int quoted_subst_depth;
	int arith_depth;
	int arith_paren_depth;
	int prev_syntax;
	node_list *subs;
	node_list **subs_tail;
	const char *marker; // of the here-document body being read
};

inline void put(word_scan *w, int c)
{
	w->out = arena_putc(c, w->out);
}

// After "$": a parameter, "$((" or "$(".
void parse_param(word_scan *w);
// A command substitution, old_style for backquotes, whose tree is added
// to the word's list.
void parse_cmdsub(word_scan *w, int old_style);

// Inside $(...) (innermost substitution): a marker line may close it.
extern int in_new_cmdsub;

// Reads one word, or with a marker a here-document body.
int scan_word(int c, int syntax, const char *marker, int strip_tabs);

void reset_heredocs(void);
union node *new_heredoc_redir(void);
// At the start of every line of a here-document body (c its first
// character): IN_EOF when the line is the end marker, else c.
int check_end_marker(const char *marker, int strip_tabs, int c);
