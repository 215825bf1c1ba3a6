// Line editor of the interactive shell: reads one command line from the
// terminal on descriptor 0 with editing keys, name completion and history.
//
// The shell sets cmdedit_path_lookup to its PATH value and calls
// cmdedit_read_input with the prompt text and its input buffer; it loads
// the history file when an interactive shell starts and saves it at exit.
#pragma once

// Size of the caller's buffer. The editor keeps at most 4094 characters,
// so the accepted line, its newline and the closing NUL always fit.
enum { CMDEDIT_BUFSIZE = 4096 };

// Result when descriptor 0 is not a terminal: nothing was drawn or read;
// the caller reads the input itself (the prompt is not printed either).
enum { CMDEDIT_NOT_A_TERMINAL = -2 };

// PATH value searched when a command name is completed; owned by the
// caller, may be null (then only the current directory is searched).
extern const char *cmdedit_path_lookup;

// Reads one line. The prompt understands the backslash escapes \u \h \w
// \W \$ \! \e \xHH, the usual character escapes and \[ \] around text
// that takes no room on the screen. Returns:
//   n > 0  the line was accepted: buf holds n bytes ending in "\n", then NUL;
//   0      the line was abandoned with the interrupt key; buf is empty;
//   -1     end of input: errno is 0 when the end-of-input key was pressed
//          on an empty line, otherwise the error of the failed read;
//   CMDEDIT_NOT_A_TERMINAL  see above.
// The terminal is restored before the call returns, at process exit and
// when a signal ends the process during the call.
int cmdedit_read_input(const char *prompt, char *buf);

// Puts the terminal attributes and the window-size handler back as they
// were before the current call; safe to call at any time.
void restore_terminal(void);

// The history file: at most 15 lines, oldest first. A missing or
// unreadable file leaves the history empty; a file that cannot be written
// is silently left alone.
void load_history(const char *file);
void save_history(const char *file);
