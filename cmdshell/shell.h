// The shell's shared declarations: memory, unwinding, variables, input,
// lexer, parser, arithmetic, expansion, jobs, redirections and evaluation.
//
// Code that may be unwound (every shell function between a catching point
// and a raise) keeps only plain C data in its frames: no object with a
// destructor, so that a jump past the frame loses nothing.
#pragma once

#include "zl.h"

#include <csetjmp>
#include <csignal>
#include <cstdint>

// ------------------------------------------------------------ stack allocator

struct arena_block {
	arena_block *prev;
	// Being a flexible array, it adds nothing to sizeof(arena_block), so an allocation must add
	// the payload size itself.
	alignas(8) char space[];
};

struct arena_mark {
	arena_block *block;
	char *next;
	size_t left;
	arena_mark *prev;
};

constexpr size_t ARENA_MIN_SIZE = 504;

extern char *arena_next;
extern size_t arena_left;
// arena_putc compares for equality with this, so a write position must never step past it; direct
// writes need their room reserved first.
extern char *arena_end;
extern int heredoc_sink_fd;

void *arena_alloc(size_t n);
void arena_unalloc(void *p);
void arena_set_mark(arena_mark *m);
void arena_pop_mark(arena_mark *m);
void arena_grow_block(void);
char *arena_reserve(size_t n, char *p);
char *arena_grow_text(void);
char *arena_strdup(const char *s);
char *arena_putstr(const char *s, char *p);
char *arena_putmem(const char *s, size_t n, char *p);
void *heap_alloc(size_t n);
void *heap_realloc(void *p, size_t n);
char *heap_strdup(const char *s);

// The string under construction starts at arena_next.
static inline char *arena_start_text(void) { return arena_next; }
// Growing may hand back a different position, so the caller must continue with the returned
// pointer and drop the old one, as in p = arena_putc(c, p).
static inline char *arena_putc(int c, char *p)
{
	if (p == arena_end)
		p = arena_grow_text();
	*p++ = (char)c;
	return p;
}
static inline size_t arena_text_len(const char *p) { return (size_t)(p - arena_next); }
// Terminates the string at p and claims it; returns its start.
char *arena_claim_text(char *p);

// ------------------------------------------------------- unwinding, interrupts

enum {
	// Zero is a real kind, so exception_kind cannot be tested as a flag for whether something was
	// raised.
	EXC_INTERRUPT = 0,
	EXC_ERROR = 1,
	EXC_EXEC_FAILED = 3,
	EXC_EXIT = 4,
	EXC_SIGNAL = 5,
};

struct catch_frame {
	sigjmp_buf env;
};

extern catch_frame *catch_point;
extern volatile int exception_kind;
// A depth rather than a flag, so deferring sections can nest. A jump skips the matching
// allow_interrupts, so a catcher saves the depth beforehand and restores it, as
// apply_redirs_caught does.
extern volatile int int_defer_depth;
// Set by catch_signal when an interrupt arrives while the depth is above zero; the outermost
// allow_interrupts then acts on it.
extern volatile sig_atomic_t int_waiting;

ZL_NORETURN void throw_exception(int kind);
ZL_NORETURN void interrupt_action(void);
inline void defer_interrupts(void) { int_defer_depth = int_defer_depth + 1; }
// Going from 2 to 1 does nothing more; going from 1 to 0 with an interrupt waiting calls
// interrupt_action, which does not return. Shared data must therefore be complete before the
// outermost call.
inline void allow_interrupts(void)
{
	int_defer_depth = int_defer_depth - 1;
	if (int_defer_depth == 0 && int_waiting)
		interrupt_action();
}
void force_allow_interrupts(void);

// Does not return, so callers release what they hold first: apply_redirs closes its new descriptor
// before raising.
ZL_NORETURN void shell_error(const char *fmt, ...) ZL_PRINTF(1, 2);
ZL_NORETURN void shell_exec_error(int kind, const char *fmt, ...) ZL_PRINTF(2, 3);
ZL_NORETURN void syntax_error(const char *message);
void shell_warn(const char *fmt, ...) ZL_PRINTF(1, 2);

// ------------------------------------------------------------------ output

void write_out_text(const char *s);
void write_out_format(const char *fmt, ...) ZL_PRINTF(1, 2);
void write_err_text(const char *s);
void write_out_char(int c, FILE *stream);
void flush_all(void);
int format_into(char *buf, size_t size, const char *fmt, ...) ZL_PRINTF(3, 4);

// --------------------------------------------------------- shell state

extern int last_status;
extern int cmdsub_status;
extern int exec_failure_status;
extern const char *dollar_zero;
extern const char *diag_name;
extern int command_start_line;
extern pid_t shell_pid;
extern int is_root_shell;

// One byte per option (options.def), reached as opt_errexit and so on.
enum {
// The same list is expanded twice, here into indexes and below into references, so a line's
// position in options.def fixes its byte in shell_options. option_names has to keep that order.
#define SHELL_OPTION(letter, name) OPTION_INDEX_##name,
#include "options.def"
#undef SHELL_OPTION
	OPTION_COUNT
};
extern char shell_options[OPTION_COUNT];
extern const char *const option_names[OPTION_COUNT]; // the letter, then the name
#define SHELL_OPTION(letter, name) inline constexpr char &opt_##name = shell_options[OPTION_INDEX_##name];
#include "options.def"
#undef SHELL_OPTION

// --------------------------------------------------------------- variables

enum {
	VAR_EXPORTED = 0x01,
	VAR_READONLY = 0x02,
	VAR_STATIC_RECORD = 0x04,
	VAR_STATIC_TEXT = 0x08,
	VAR_ARENA_TEXT = 0x10,
	VAR_UNSET = 0x20,
	VAR_NO_CALLBACK = 0x40,
	VAR_NOSTORE = 0x80,
	VAR_NOCOPY = 0x100,
};

struct shell_var {
	shell_var *next;
	int flags;
	// Holds name, equals sign and value in one string, which is why ifs_value skips 4 characters
	// and path_value 5.
	const char *text;
	void (*on_change)(const char *value);
};

struct local_var {
	local_var *next;
	shell_var *var;
	int saved_flags;
	const char *saved_text;
};

struct param_set {
	int count;
	bool owned;
	char **vector;
};


extern local_var *local_vars;
extern param_set positional_params;
extern char **builtin_env;
extern shell_var var_ifs, var_path, var_ps1, var_ps2, var_ps4, var_histfile;

void init_vars(char **envp);
void set_var(const char *name, const char *value, int flags);
void set_var_text(const char *text, int flags);
const char *lookup_var(const char *name);
const char *lookup_var_for_builtin(const char *name);
shell_var *find_var(const char *name);
int unset_var(const char *name);
char **collect_vars(int on, int off);
char **collect_program_env(char **assigns);
void print_vars(const char *prefix, int on, int off);
char *single_quote(const char *s);
const char *name_end(const char *s);
bool is_valid_name(const char *s);
void make_local(const char *arg);
void pop_local_vars(void);
void set_params(char **vector);
void free_params(param_set *params);
bool is_number(const char *s);
int parse_number(const char *s);
// Appends n in decimal to the string under construction at p.
char *number_to_text(int64_t n, char *p);
void options_changed(void);

// With text "IFS=:" this gives ":". With "IFS=" it gives the empty string, which differs from
// unset, where space, tab and newline apply.
#define ifs_value() (var_ifs.flags & VAR_UNSET ? " \t\n" : var_ifs.text + 4)
#define path_value() (var_path.text + 5)

// ------------------------------------------------------------------ input

enum { IN_EOF = -1, IN_ALIAS_END = -2 };

struct alias_entry;
extern int input_line;
extern const char *editor_prompt;

int input_char(void);
int input_char_past_alias(void);
void unread_char(void);
int refill_input(void);
void set_input_file(const char *name, int push);
void set_input_fd(int fd, int push);
int move_fd_above_nine(int fd);
void set_string_input(const char *text);
void push_text(const char *text, alias_entry *alias);
void pop_text(void);
void pop_input(void);
void pop_all_inputs(void);
void drop_script_input(void);
void reset_input(void);
void set_prompt(int which);

// Line reader of the interactive terminal (the line editor plugs in here).
int read_terminal_line(const char *prompt, char *buf, int size);

// ------------------------------------------------------------------ lexer

enum {
	TOK_EOF, TOK_NEWLINE, TOK_REDIR, TOK_WORD, TOK_SEMI, TOK_AMP, TOK_AND_IF,
	TOK_OR_IF, TOK_PIPE, TOK_LPAREN, TOK_RPAREN, TOK_DSEMI, TOK_END_BACKQUOTE,
	TOK_BANG, TOK_CASE, TOK_DO, TOK_DONE, TOK_ELIF, TOK_ELSE, TOK_ESAC, TOK_FI,
	TOK_FOR, TOK_IF, TOK_IN, TOK_THEN, TOK_UNTIL, TOK_WHILE, TOK_LBRACE, TOK_RBRACE,
};

// These lie above 0x7f. Where plain char is signed, a stored 0x81 reads back as -127, so cast to
// unsigned char before comparing. UTF-8 continuation bytes share this range, so literal ones need
// telling apart from marks.
enum : unsigned char {
	MARK_ESCAPED = 0x81,
	MARK_PARAM = 0x82,
	MARK_PARAM_END = 0x83,
	MARK_CMDSUB = 0x84,
	MARK_CMDSUB_QUOTED = 0x85,
	MARK_ARITH = 0x86,
	MARK_ARITH_END = 0x87,
	MARK_QUOTE = 0x88,
};

// The low four bits hold a type from 1 to 10, the rest are flags. PARAM_MINUS with both flags is
// 0x02 | 0x10 | 0x80 = 0x92, and masking with 0x0f gives 2 back. No type is 0, so the byte cannot
// be taken for a string's end.
enum {
	PARAM_TYPE_MASK = 0x0f,
	PARAM_PLAIN = 1, PARAM_MINUS, PARAM_PLUS, PARAM_QUESTION, PARAM_ASSIGN,
	PARAM_TRIM_RIGHT, PARAM_TRIM_RIGHT_MAX, PARAM_TRIM_LEFT, PARAM_TRIM_LEFT_MAX, PARAM_LENGTH,
	PARAM_COLON = 0x10,
	PARAM_QUOTED = 0x80,
};

enum { SYN_PLAIN, SYN_DQUOTE, SYN_SQUOTE, SYN_ARITH };
enum {
	CL_WORD, CL_NEWLINE, CL_BACKSLASH, CL_SQUOTE, CL_DQUOTE, CL_CLOSE_QUOTE, CL_DOLLAR,
	CL_BACKQUOTE, CL_SPECIAL, CL_LPAREN, CL_RPAREN, CL_RBRACE, CL_EOF, CL_IGNORE, CL_MARK,
};
int char_class(int c, int syntax);

enum { CTX_ALIAS = 1, CTX_KEYWORD = 2, CTX_SKIP_NEWLINES = 4, CTX_ALL = 7 };

struct alias_entry {
	alias_entry *next;
	char *name;
	char *value;
	int flags;
};
enum { ALIAS_BUSY = 1, ALIAS_DOOMED = 2 };

union node;
struct node_list;

extern int last_token;
extern int token_pushed_back;
extern char *word_text;
extern int quote_flag;
extern node_list *cmdsub_list;
extern union node *redir_node;
extern int token_context;
extern int prompt_enabled;
extern int prompt_pending;
extern int in_old_cmdsub;
extern const char *const token_names[];
extern const char token_ends_list[];

int get_token(void);
int look_token(void);
void read_heredoc_bodies(void);
void reset_lexer(void);
alias_entry *lookup_alias(const char *name, int check);
void set_alias(const char *name, const char *value);
int remove_alias(const char *name);
void remove_all_aliases(void);
void alias_done(alias_entry *a);
void print_alias(const alias_entry *a);
void print_all_aliases(void);
int find_keyword(const char *text);
void queue_heredoc(char *marker);
bool heredocs_pending(void);
void enter_nesting(void);
void leave_nesting(void);
void reset_nesting(void);

// ----------------------------------------------------------- command trees

enum {
	// A new kind needs a case in tree_size, node_size and copy_tree: by default the first counts
	// no children, the second assumes node_file, and the third leaves child pointers aimed at the
	// source tree.
	NODE_SIMPLE, NODE_PIPELINE, NODE_REDIRECTED, NODE_BACKGROUND, NODE_SUBSHELL,
	NODE_AND_IF, NODE_OR_IF, NODE_SEQUENCE, NODE_IF, NODE_WHILE, NODE_UNTIL, NODE_FOR,
	NODE_CASE, NODE_CASE_ITEM, NODE_FUNCTION_DEF, NODE_WORD, NODE_OUT, NODE_CLOBBER_OUT,
	NODE_IN, NODE_IN_OUT, NODE_APPEND, NODE_DUP_OUT, NODE_DUP_IN, NODE_HERE_LITERAL,
	NODE_HERE_EXPAND, NODE_NOT,
};

struct node_simple { int type; union node *assigns, *args, *redirs; };
struct node_pipeline { int type; int background; node_list *commands; };
struct node_redirected { int type; union node *inner, *redirs; };
struct node_binary { int type; union node *left, *right; };
struct node_if { int type; union node *test, *then_part, *else_part; };
struct node_for { int type; union node *args, *body; char *var; };
struct node_case { int type; union node *expr, *cases; };
struct node_case_item { int type; union node *next, *pattern, *body; };
// NODE_FUNCTION_DEF uses this layout too, but with a tree in next rather than another word.
struct node_word { int type; union node *next; char *text; node_list *cmdsubs; };
// next and fd sit at the same place in node_file, node_dup and node_here, which lets apply_redirs
// walk a mixed list through r->file.
struct node_file { int type; union node *next; int fd; union node *target_word; char *expanded_name; };
// A dup_fd of -1 means close fd. When dup_word is set, expand_redir_targets overwrites dup_fd on
// each run, so the number does not carry over from one run to the next.
struct node_dup { int type; union node *next; int fd; int dup_fd; union node *dup_word; };
struct node_here { int type; union node *next; int fd; union node *here_body; };
struct node_not { int type; union node *negated; };

// Every member starts with the int type, so it can be read before the kind is known. A node from
// the parser may be allocated at its own member's size, so copying a whole union from it can read
// past its end.
union node {
	int type;
	node_simple simple;
	node_pipeline pipeline;
	node_redirected redirected;
	node_binary binary;
	node_if if_;
	node_for for_;
	node_case case_;
	node_case_item case_item;
	node_word word;
	node_file file;
	node_dup dup;
	node_here here;
	node_not not_;
};

struct node_list {
	node_list *next;
	union node *node;
};

// Recognised by its address, so it differs from a null tree and from any parsed node.
extern union node node_end_of_input_marker;
#define NODE_END_OF_INPUT (&node_end_of_input_marker)

union node *parse_command(int interactive);
union node *parse_list(int nl_flag);
char *command_text(union node *tree);
ZL_NORETURN void expect_error(int token);
void *node_alloc(size_t size);
void reset_parser(void);

// --------------------------------------------------------------- arithmetic

int64_t arith_eval(const char *text, int *error);
int64_t shell_arith(const char *text);

// ----------------------------------------------------------- expansion

enum {
	// Flags to combine: a file target is expanded with XF_TILDE | XF_REDIR (0xa), a duplication
	// word with XF_FIELDS | XF_TILDE (0x3), a here-document body with 0.
	XF_FIELDS = 0x1, XF_TILDE = 0x2, XF_ASSIGN_TILDE = 0x4, XF_REDIR = 0x8,
	XF_CASE_PATTERN = 0x10, XF_ASSIGN_TILDE_NEXT = 0x40, XF_OPERAND = 0x80,
	XF_QUOTED_OPERAND = 0x100,
};
enum { UNESC_COPY = 1, UNESC_FOR_GLOB = 2, UNESC_QUOTED = 4, UNESC_ON_ARENA = 8, UNESC_ON_HEAP = 0x10 };

struct field_list {
	field_list *next;
	char *text;
};
// Starts as {nullptr, &list.head}, with tail at the link to fill next. An empty one points into
// itself, so a plain copy would append to the original's head.
struct field_collector {
	field_list *head;
	field_list **tail;
};

// With a null list the result is left on the arena, from arena_next to expanded_text_end(), where
// here_document_pipe picks it up.
void expand_word(union node *word, field_collector *list, int flags);
char *strip_marks(char *text);
char *glob_prepare(const char *text, int quoted);
char *expanded_text_end(void);
bool case_match(union node *pattern, const char *subject);
void expand_args(union node *words, field_collector *list, int flags);
char **fields_to_vector(field_collector *list, int *count);

// -------------------------------------------------------------------- jobs

struct process_slot {
	pid_t pid;
	int status;
	char *cmd;
};

struct job_record {
	process_slot proc_inline;
	process_slot *proc_list;
	int stopped_status;
	uint16_t proc_count;
	uint8_t state;
	uint8_t flags;
	job_record *prev_job;
};
enum { JSTATE_RUNNING, JSTATE_STOPPED, JSTATE_DONE };
// These fill the upper five bits of job_record's 8-bit flags; 0x04, 0x02 and 0x01 are free.
enum { JOB_GOT_INTERRUPT = 0x80, JOB_CONTROLLED = 0x40, JOB_WAITED = 0x20, JOB_USED = 0x10, JOB_CHANGED = 0x08 };
enum { SPAWN_FG, SPAWN_BG, SPAWN_NOJOB };
enum { LIST_PGID = 1, LIST_PID = 4, LIST_CHANGED = 8 };
// Counting starts at 1 because 0 in signal_mode means not looked up yet. SM_RESET records a signal
// that was not ignored at first look; it equals no wanted mode, so the action gets set.
// SM_HARD_IGNORE makes set_signal_mode leave the signal alone.
enum { SM_DEFAULT = 1, SM_CATCH, SM_IGNORE, SM_HARD_IGNORE, SM_RESET };

extern pid_t last_bg_pid;
extern int job_control_on;
extern int job_warning;
// run_traps clears this before it scans signal_seen, so a signal arriving during the scan sets it
// again.
extern volatile sig_atomic_t signals_pending;
// Indexed by signal number minus one: signal 15 is in slot 14. Each slot is a flag, so repeats
// before the next run_traps run the action once.
extern volatile sig_atomic_t signal_seen[127];
extern volatile int wait_interruptible;
// Indexed by signal number, with slot 0 standing outside the signals. Null means the default, an
// empty string ignore, other text a command to run. Entries are heap strings, freed by set_trap
// and reset_traps.
extern char *trap_action[128];

job_record *new_job(int proc_count);
pid_t spawn_shell(job_record *job, union node *tree, int mode);
pid_t spawn_program(job_record *job, union node *tree, char **argv, char **envp, const char *path, int index);
// Adds to the set and never empties it, so the caller must initialise it first.
void add_caught_signals(sigset_t *set);
bool pipe_signal_handled(void);
char *diag_prefix_text(void);
int await_job(job_record *job);
int job_status(job_record *job);
int warn_stopped_jobs(void);
void set_job_control(int on);
void print_jobs(FILE *stream, int mode);
void print_job(FILE *stream, job_record *job, int mode);
void print_pipeline(job_record *job, FILE *stream);
job_record *resolve_job(const char *text, int need_jobctl);
int resume_job(job_record *job, int mode);
// Works the action out again from trap_action, is_root_shell and the options, so it has to run
// after a change to any of them.
void set_signal_mode(int signo);
void ignore_signal(int signo);
void run_traps(void);
void reset_traps(void);
void set_interactive(int on);
// The wait builtin's waits: for every running job, or for one job given as
// %job or as the pid of its last process (127 when no job has that pid).
int wait_all_jobs(void);
int wait_for_job(const char *arg);
// The trap builtin's change of one signal's action; null resets it.
void set_trap(int signo, const char *action);
// Marks the run of the -c command string, during which SIGINT is caught.
void note_command_string(int on);

// ---------------------------------------------------- redirections, search

enum { REDIR_SAVE = 1, REDIR_RECORD_ERR = 2 };
enum { FOUND_NONE = -1, FOUND_PROGRAM = 0, FOUND_FUNCTION = 1, FOUND_BUILTIN = 2 };
enum {
	SEARCH_REPORT = 1, SEARCH_CHECK_ABSOLUTE = 2, SEARCH_NO_FUNCTIONS = 4,
	SEARCH_OTHER_PATH = 8, SEARCH_OTHER_BUILTINS = 0x20,
	SEARCH_NO_RECORD = 0x40, // leave the command table as it is
};

struct builtin_entry {
	const char *name; // class digit, then the command name
	int (*entry)(int argc, char **argv);
};
enum { BUILTIN_SPECIAL = 1, BUILTIN_REGULAR = 2 };
// A stored name starting with '1' gives 1, BUILTIN_SPECIAL, so the command's own name begins at
// name + 1.
static inline int builtin_class(const builtin_entry *b) { return b->name[0] - '0'; }

struct shell_function;
union command_param {
	int index;
	shell_function *func;
	const builtin_entry *builtin;
};
struct command_found {
	int cmd_type;
	command_param param;
};

extern int saved_err_fd;
extern const char *path_option;

// Must run before apply_redirs, which reads the expanded_name and dup_fd filled in here.
void expand_redir_targets(union node *list);
void apply_redirs(union node *list, int flags);
int apply_redirs_caught(union node *list, int flags);
// A nonzero drop closes the saved copies but leaves the redirected descriptors as they are.
void undo_redirs(int drop);
void drop_redir_saves(int drop);
void search_command(const char *name, command_found *result, int flags, const char *path);
void command_table_invalidate(int first_change);
void command_table_forget_relative(void);
void command_table_set_function(const char *name, shell_function *func);
int command_table_unset_function(const char *name);
const builtin_entry *lookup_builtin(const char *name);
char *next_path_candidate(const char **cursor, const char *name);
void path_changed(const char *new_value);
// Runs the file a %func PATH component names (it defines the function);
// returns the status of its last command.
int read_function_file(const char *path);
ZL_NORETURN void exec_program(char **argv, const char *path, int index);
// The in-process applet an exec of argv would start (null when none),
// with the environment the program would get in *envp.
const zl_applet *inprocess_target(char **argv, char **assigns, const char *path, int index, char ***envp);
int run_inprocess(const zl_applet *applet, int argc, char **argv, char **envp, int flags);
bool capture_inprocess(union node *tree, char **text, size_t *len);
bool assigns_accepted(char **assigns);
char **exec_candidates(const char *name, const char *path, int index);
char *first_exec_candidate(const char *name, const char *path, int index);

// -------------------------------------------------------------- evaluation

enum { EVAL_EXIT_AFTER = 1, EVAL_TESTED = 2 };
// Starts at 1, so 0 is free to mean no unwinding.
enum { UNWIND_BREAK = 1, UNWIND_CONTINUE, UNWIND_RETURN, UNWIND_FILE };

struct shell_function {
	int refcount;
	// Must stay the last member: define_function puts the rest of the tree right behind it in the
	// same allocation, so the record and its tree share one heap block.
	union node body;
};

extern int pending_skip;
extern int unwind_count;
extern int loop_depth;
extern int function_depth;

void run_tree(union node *tree, int flags);
int run_text(const char *text);
void define_function(const char *name, union node *body);
void release_function(shell_function *func);
int call_builtin(const builtin_entry *builtin, int argc, char **argv);

// ---------------------------------------------------------------- start-up

extern char *logical_cwd;
extern char *physical_cwd;
void update_pwd(const char *path, int set_old);

void command_loop(int top);
ZL_NORETURN void exit_shell(void);
void parse_options(int cmdline);
extern char **arg_cursor;
extern char *option_arg;
int next_option(const char *optstring);

// ------------------------------------------- builtins of dirs, jobs, misc

int job_number(job_record *job);
void move_job_to_running(job_record *job);
void command_table_peek(const char *name, command_found *result);
void command_table_print_programs(void);
void command_table_forget(const char *name);
const builtin_entry *builtin_at(int i);
// The option word next_option is inside of; every builtin starts afresh.
extern const char *option_word_rest;
