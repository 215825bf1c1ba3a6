// State shared by the parts of the line editor (editing, prompt,
// history, completion). Not for the shell: it uses cmdedit.h.
#pragma once

#include <sys/types.h>

enum {
	HISTORY_MAX = 15,
	CMDEDIT_MAX_LINE = 4094, // editable length; "\n" and NUL follow
};

// Completion find types.
enum { COMPLETE_PROGRAMS, COMPLETE_DIRS, COMPLETE_FILES };

struct cmdedit_state {
	char *line = nullptr; // the caller's buffer, always NUL-terminated at len
	int len = 0;       // line length
	int pos = 0;       // cursor index in the line
	int col = 0, row = 0; // cursor column, and row counted from the prompt's first row
	int width = 80;    // terminal width in columns
	char *prompt = nullptr; // expanded prompt (heap), prompt_len bytes
	int prompt_len = 0;
	int prompt_width = 0; // columns the prompt takes: \[ \] regions do not count
	unsigned rows_used = 1; // number of the next accepted non-empty line (\!)
	bool tab_pressed = false; // the previous key was a completion key
	// User data, fetched once per process.
	uid_t euid = 0, uid = 0;
	gid_t gid = 0;
	char user[64] = {};
	char *home = nullptr; // home directory of the effective uid, or null
};

extern cmdedit_state cmdedit;

// Terminal output (cmdedit.cpp).
void edit_beep(void);
void edit_move_left(int n);
void edit_move_to_end(void);
void edit_new_line(void);
void edit_redraw(int rows, int back);

// Prompt (prompt.cpp): expands text into cmdedit.prompt and its width.
void expand_prompt(const char *text);

// History (history.cpp).
void history_back(void);
void history_forward(void);
void history_add_line(void);

// Completion (complete.cpp). complete_word is the completion key;
// complete_free drops the candidates of the last completion.
void complete_word(void);
void complete_free(void);
// Finds the word to complete in the first n bytes of line: returns the
// find type, the word (heap, quotes and escapes removed) and the number of
// bytes of the line it spans, quote characters included.
int completion_find_word(const char *line, int n, char **word, int *span);
