// Line editor of the interactive shell: reads one command line from the
// terminal on descriptor 0 with editing keys, name completion and history.
//
// The shell calls cmdedit_read_line with the prompt text, its PATH value
// and its input buffer whenever an interactive line is due; it loads the
// history file when an interactive shell starts and saves it at exit.
#pragma once

// Size of the buffer the editor fills. It keeps at most 4094 characters,
// so the accepted line, its newline and the closing NUL always fit.
enum { CMDEDIT_BUFSIZE = 4096 };

// One line for the shell, with the result of a read():
//   n > 0  n bytes in buf; from the editor always one line ending in "\n";
//   0      end of input (the end-of-input key on an empty line), or, with
//          errno EINTR, the line was abandoned with the interrupt key;
//   -1     a failed read, errno tells why.
// buf must have room for CMDEDIT_BUFSIZE bytes. When descriptor 0 is not a
// terminal, the expanded prompt goes to standard error and one plain read
// of at most size bytes follows. path (may be null) is searched when a
// command name is completed.
int cmdedit_read_line(const char *prompt, const char *path, char *buf, int size);

// The history file: at most 15 lines, oldest first. A missing or
// unreadable file leaves the history empty; a file that cannot be written
// is silently left alone.
void load_history(const char *file);
void save_history(const char *file);

// The editor itself, under cmdedit_read_line.
//
// The prompt understands the backslash escapes \u \h \w \W \$ \! \e \xHH,
// the usual character escapes and \[ \] around text that takes no room on
// the screen. Returns:
//   n > 0  the line was accepted: buf holds n bytes ending in "\n", then NUL;
//   0      the line was abandoned with the interrupt key (errno EINTR);
//          buf is empty;
//   -1     end of input: errno is 0 when the end-of-input key was pressed
//          on an empty line, otherwise the error of the failed read;
//   CMDEDIT_NOT_A_TERMINAL  descriptor 0 is not a terminal: nothing was
//          drawn or read.
// The terminal is restored before the call returns, at process exit and
// when a signal ends the process during the call.
enum { CMDEDIT_NOT_A_TERMINAL = -2 };
int cmdedit_read_input(const char *prompt, char *buf);

// PATH value searched when a command name is completed; may be null (then
// only the current directory is searched).
extern const char *cmdedit_path_lookup;

// Puts the terminal attributes and the window-size handler back as they
// were before the current call; safe to call at any time.
void restore_terminal(void);
