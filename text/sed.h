// sed: the parts of the stream editor shared by the script parser, the
// executor, the output streams and the in-place rewriting.
#pragma once

#include "zl.h"

// ------------------------------------------------------------ outputs

// An output stream of sed with its pending newline: a line written
// without its newline (the input's last line lacked one) gets it only
// when something more is written to the same stream.
struct sed_output {
	FILE *fp;
	const char *name;
	bool pending;
	sed_output *next; // the files opened by `w`, for sharing and the final close
};

// Writes text of len bytes, after the pending newline, and then a newline
// unless no_newline is set (which becomes the new pending state). A write
// error ends the program with status 4.
void sed_write_line(sed_output *out, const char *text, size_t len, bool no_newline);
// The `w` file of that name, opened now and shared by every command naming
// it; /dev/stdout and /dev/stderr are the program's own streams.
sed_output *sed_open_write_file(const char *name);
// Flushes standard output and closes the `w` files; status 4 on any error.
void sed_finish_outputs(void);
ZL_NORETURN void sed_write_failed(void);

extern sed_output sed_stdout;

// ------------------------------------------------- regular expressions

struct sed_regex {
	regex_t re;
	// A run of characters every match contains (null if none is known),
	// tested with memmem before the expression is run at all.
	char *literal;
	size_t literal_len;
	bool literal_only; // the expression is nothing but that run
};

// Compiles text once (dies on a bad expression) and finds its required run.
sed_regex *sed_compile_regex(const char *text, int flags);
// The leftmost match in text[from, len); m[0] gets its offsets from text.
// nmatch (1 or more) is how many sub-match positions the caller needs;
// 0 asks only whether there is a match.
bool sed_regex_search(sed_regex *rx, const char *text, size_t len, size_t from, regmatch_t *m,
                      size_t nmatch);

// ------------------------------------------------------------ input

// Lines of one input, read in large blocks. A line may hold NUL bytes;
// the last one may lack its newline.
struct sed_input {
	int fd;
	const char *name;
	char *buf;
	size_t cap, start, end;
	bool eof;
	bool failed; // a read error, already reported
};

void sed_input_open(sed_input *in, int fd, const char *name);
// The next line, without its newline, valid until the next call.
bool sed_input_line(sed_input *in, const char **line, size_t *len, bool *no_newline);
// Whether another line follows (reads ahead when the buffer is empty).
bool sed_input_more(sed_input *in);
void sed_input_close(sed_input *in);

// ------------------------------------------------------------ commands

// One piece of an `s` replacement: literal text, or a sub-match (0 is &).
struct sed_piece {
	const char *text; // null for a sub-match
	size_t len;
	int group;
};

struct sed_command {
	sed_regex *first_regex, *last_regex;
	sed_regex *subst_regex; // null: the previous expression
	int first_line, last_line; // -1 is `$`, 0 none
	sed_output *write_file;    // `w` and the `w` flag of `s`
	char *text;                // a i c text, r file name, : b t label
	sed_piece *pieces;         // `s` replacement
	unsigned piece_count;
	int max_group;             // highest sub-match the replacement uses
	unsigned char *translate;  // `y`: 256 entries
	int occurrence;            // `s`: which match, 0 for every one
	bool invert, in_range, print_after;
	char cmd;
	sed_command *jump;         // `b` `t` target, or the `}` a `{` skips to, once found
	sed_command *next;
};

// ------------------------------------------------------------ state

struct sed_state {
	sed_command *commands;
	bool quiet;
	bool in_place;
	int regex_flags;  // REG_EXTENDED after -r
	char *continued;  // a script line that ended in a backslash
	long long line_number;
	sed_regex *previous_regex;
	sed_output *out;  // standard output, or the temporary file under -i
	int status;
};

extern sed_state sed;

// Parses one line of script text.
void sed_parse_line(const char *line);
// Runs the script over one input; name is for messages. False after a
// read error (reported).
bool sed_process_file(int fd, const char *name);
// Edits one file in place: its new text goes to a temporary file that
// takes the file's name only when it was written completely.
void sed_edit_in_place(const char *name);
