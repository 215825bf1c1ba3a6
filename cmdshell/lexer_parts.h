// What the lexer's files share: the here-document steps that reading a
// word calls on, and reading a word for a here-document body.
#pragma once

#include "shell.h"

// Inside $(...) (innermost substitution): a marker line may close it.
extern int in_new_cmdsub;

// Reads one word, or with a marker a here-document body.
int scan_word(int c, int syntax, const char *marker, int strip_tabs);

void reset_heredocs(void);
union node *new_heredoc_redir(void);
// At the start of every line of a here-document body (c its first
// character): IN_EOF when the line is the end marker, else c.
int check_end_marker(const char *marker, int strip_tabs, int c);
