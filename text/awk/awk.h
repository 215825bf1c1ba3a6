// awk: the types and functions the value layer, the parser, the
// interpreter and the input/output layer share.
#pragma once

#include "zl.h"

#include <regex.h>

namespace awk {

// ------------------------------------------------------------ strings

// A reference-counted, NUL-terminated byte string with its length, so
// that copies are cheap and NUL bytes from input survive.
struct Str {
	uint32_t refs;
	uint32_t len;
	uint32_t cap; // bytes available in data, terminator included
	char data[1];
};

Str *str_alloc(size_t len); // refs 1, len set, data[len] = 0, contents unset
Str *str_new(const char *p, size_t len);
inline Str *str_ref(Str *s) { if (s) ++s->refs; return s; }
void str_unref(Str *s);
// s itself when it is the only reference and holds len bytes, else a new one.
Str *str_reuse(Str *s, size_t len);

// ------------------------------------------------------------ values

enum : uint16_t {
	V_NUM = 0x0001,     // the number is the primary value
	V_STR = 0x0002,     // the string is the primary value (null string: empty)
	V_HASNUM = 0x0004,  // string cell: its number has been computed
	V_HASSTR = 0x0008,  // number cell: its string has been computed (see gen)
	V_INPUT = 0x0010,   // the string came from input: a number if it looks like one
	V_STRNUM = 0x0020,  // with V_HASNUM and V_INPUT: it looks like a number
	V_ARRAY = 0x0100,
	V_SPECIAL = 0x0200, // assigning the cell runs special_assigned
	V_ALIAS = 0x0400,   // function parameter standing for the caller's cell
	V_STRUCT = V_ARRAY | V_SPECIAL | V_ALIAS,
};

struct Hash;

struct Cell {
	uint16_t flags;
	uint16_t gen; // CONVFMT generation of a cached number string
	double num;
	Str *s;
	union {
		Hash *arr;
		Cell *alias;
		intptr_t index; // field cells: their field number
		void *ptr;
	} x;
};

extern uint16_t convfmt_gen; // bumped on every assignment of CONVFMT

double get_num(Cell *c);
// A number as an integer: truncated, NaN as 0, and held to the range of
// long long (a plain cast of a number outside it is undefined).
long long num_to_integer(double d);
Str *get_str(Cell *c);                 // borrowed; null means the empty string
const char *str_of(Cell *c, size_t *len); // never null
bool is_numeric(Cell *c);
// A temporary result cell on the C stack; it drops its string when it
// goes out of scope.
struct Tmp {
	Cell c{};
	~Tmp() { str_unref(c.s); }
};
// A result cell becomes a plain number or string (no special action).
inline void put_num(Cell *c, double d)
{
	str_unref(c->s);
	c->s = nullptr;
	c->flags = V_NUM;
	c->num = d;
}
inline void put_str(Cell *c, Str *s)
{
	str_unref(c->s);
	c->s = s;
	c->flags = V_STR;
}
// One string of the parts (null parts are empty) with sep between them;
// the parts' references are dropped.
Str *str_join(Str **parts, size_t n, const char *sep, size_t seplen);
bool is_true(Cell *c);
void clear_value(Cell *c);              // keeps structural flags, unsets the value
void set_num(Cell *c, double d);
void set_str(Cell *c, Str *s);          // takes the reference
void set_text(Cell *c, const char *p, size_t len);
void set_input(Cell *c, const char *p, size_t len);
void copy_value(Cell *dst, Cell *src);
void assigned(Cell *c);                 // run special_assigned when the cell is special
// The integer rule and the format: a number integral and within 53 bits
// is written as an integer; otherwise fmt, whose last letter picks the
// conversion. Returns the length written (bounded by size).
size_t format_number(char *buf, size_t size, const char *fmt, double d, bool integer_rule);
// The number at the start of text (the longest prefix strtod takes), and
// whether the whole text is a number apart from surrounding blanks.
double scan_number(const char *p, size_t len, bool *whole);

// ------------------------------------------------------------ hashing

struct HItem {
	HItem *next, *prev; // chain of the bucket, in iteration order
	HItem *inext;       // chain of the lookup index
	uint32_t h;
	uint32_t len;
	Cell val;
	char name[1];
};

struct Hash {
	uint32_t count;
	uint32_t nbuckets;
	int step;
	HItem **buckets;
	HItem **index;  // power-of-two lookup index beside the ordered chains
	uint32_t index_mask;
};

uint32_t name_hash(const char *p, size_t len);
Hash *hash_new();
HItem *hash_find(Hash *h, const char *name, size_t len);
HItem *hash_get(Hash *h, const char *name, size_t len); // find or insert
void hash_remove(Hash *h, const char *name, size_t len);
void hash_clear(Hash *h);
Hash *array_of(Cell *c);
// Every key, in bucket order; count in *n; the caller frees the vector.
Str **hash_keys(Hash *h, uint32_t *n);

// ------------------------------------------------------------ regex

struct Regex {
	regex_t re;
	regex_t re_test;  // without sub-matches: only whether it matches
	regex_t re_icase;
	regex_t re_lines; // with REG_NEWLINE, for searching many lines at once
	bool icase_compiled, lines_compiled;
	char *text;
	int nlits;        // texts one of which every match contains (none: 0)
	char *lits[8];
	size_t lit_lens[8];
	bool pure;        // the expression is nothing but its one text
	bool any_text;    // it matches exactly where one of its texts occurs
};

Regex *regex_compile(const char *text);  // dies on a bad expression
Regex *regex_dynamic(Cell *c);            // cached by text
// Match in [p, p+len) from offset start; true with [*so, *eo) on a match.
bool regex_find(Regex *r, const char *p, size_t len, size_t start, size_t *so, size_t *eo,
                regmatch_t *sub = nullptr, int nsub = 0);
bool regex_test(Regex *r, const char *p, size_t len);
// The same for a text already known to hold one of the required texts.
bool regex_test_all(Regex *r, const char *p, size_t len);
// Whether one of the required texts occurs (always true without them); the
// earliest place in *at.
bool regex_required(Regex *r, const char *p, size_t len, const char **at);
// The first match in a block of whole lines, no match crossing a newline.
bool regex_find_lines(Regex *r, const char *p, size_t len, size_t *so, size_t *eo);

// ------------------------------------------------------------ program

enum Op : uint8_t {
	N_NUM, N_STR, N_VAR, N_NF, N_ELEM, N_ARG, N_ARG_ELEM, N_FIELD,
	N_ASSIGN, N_OPASSIGN, N_PREINC, N_PREDEC, N_POSTINC, N_POSTDEC,
	N_ADD, N_SUB, N_MUL, N_DIV, N_MOD, N_POW, N_NEG, N_PLUS, N_NOT,
	N_CONCAT, N_CMP, N_MATCH, N_NOMATCH, N_REGEX, N_AND, N_OR, N_COND, N_IN,
	N_CALL, N_BUILTIN, N_GETLINE, N_GROUP,
};

enum Cmp : uint8_t { C_LT, C_LE, C_GT, C_GE, C_EQ, C_NE };
enum Getline : uint8_t { G_MAIN, G_FILE, G_CMD };

struct Func;

// Expression node. Lists (arguments, subscripts, print arguments) are
// chained through next.
struct Node {
	uint8_t op;
	uint8_t sub;      // comparison, arithmetic operator, built-in, getline form
	uint16_t line;
	Node *a, *b, *c;  // operands
	Node *next;
	union {
		double num;
		Str *s;
		Cell *var;
		int index;
		Regex *re;
		Func *fn;
	} u;
	int nargs;
};

enum SOp : uint8_t {
	S_EXPR, S_PRINT, S_PRINTF, S_IF, S_WHILE, S_DO, S_FOR, S_FORIN, S_BLOCK,
	S_NEXT, S_NEXTFILE, S_EXIT, S_RETURN, S_BREAK, S_CONTINUE, S_DELETE,
};

enum Redir : uint8_t { R_NONE, R_WRITE, R_APPEND, R_PIPE };

struct Stmt {
	uint8_t op;
	uint8_t redir;
	uint16_t line;
	uint16_t src;
	Node *e1, *e2, *e3; // expressions (condition, init, step, target...)
	Stmt *body, *els;
	Stmt *next;
};

struct Func {
	char *name;
	int nparams;
	bool defined;
	Stmt *body;
};

struct Rule {
	Node *pat1, *pat2; // none: every record; pat2: a range
	Stmt *action;      // none: print the record
	bool active;
	uint16_t line, src;
	Rule *next;
};

struct Program {
	Stmt *begin, **begin_tail;
	Stmt *end, **end_tail;
	Rule *rules, **rules_tail;
};

extern Program prog;
extern Hash *globals;
extern Hash *functions;

// Source names (index = Stmt::src) and the place a message names.
extern const char *sources[];
extern int source_count;
extern int cur_src;
extern int cur_line;

ZL_NORETURN void awk_error(const char *msg);
ZL_NORETURN void awk_error_status(const char *msg, int status);
void check_stack(const char *what);
void stack_start();

void parse_source_text(char *text, const char *name);
// A readable form of an expression (for tests): (op a b).
void dump_node(Node *n, char *out, size_t size);

// ------------------------------------------------------------ special variables

struct Special {
	Cell *CONVFMT, *OFMT, *FS, *OFS, *ORS, *RS, *RT, *FILENAME, *SUBSEP, *ARGIND, *ARGC,
		*ARGV, *ERRNO, *FNR, *NR, *NF, *IGNORECASE, *ENVIRON, *RSTART, *RLENGTH, *rec;
};
extern Special sv;
extern bool ignore_case;

void values_start(char **envp);
Cell *var_cell(const char *name);

// ------------------------------------------------------------ fields

struct Splitter {
	char kind;   // 0: every character, ' ': blanks, 'r': regular expression, else the character
	Regex *re;
};
extern Splitter field_splitter, record_splitter;
void build_splitter(Splitter *sp, Cell *c);

Cell *get_field(double index);
void split_record();
void set_record(const char *p, size_t len);
double get_nf();
// Cut [p, p+len) with the splitter: calls out(start, length) per segment.
typedef void (*segment_fn)(void *ctx, const char *p, size_t len);
uint32_t split_text(const char *p, size_t len, Splitter *sp, segment_fn out, void *ctx);

// ------------------------------------------------------------ interpreter

Cell *eval(Node *n, Cell *tmp);
double eval_num(Node *n);
Cell *lvalue(Node *n);
Cell *array_cell(Node *n); // the cell of a variable or parameter, array or not
void run_program();
ZL_NORETURN void finish_awk_run(int status);

// ------------------------------------------------------------ input and output

struct Stream {
	FILE *fp;
	bool is_pipe;
	bool is_output;
	// record reader
	int fd;
	char *buf;
	size_t start, pending, size;
	bool eof;
};

Stream *output_stream(Cell *name, int redir);
int read_record(Stream *s, Cell *target);
int read_main_record(Cell *target);
// The next main-input record the expression matches, the records before it
// counted in NR and FNR and left unseen; 0 at the end of the input.
int read_main_matching(Regex *re, Cell *target);
bool open_next_input();
void close_main_input();
void flush_all();
void close_all_pipes();
double awk_close(Cell *name);
double awk_fflush(Cell *name); // null: standard output
double awk_system(Cell *cmd);
Stream *getline_stream(Cell *name, bool cmd);
void out_write(FILE *fp, const char *p, size_t n);
FILE *out_select(Stream *s);
extern FILE *last_out;

// ------------------------------------------------------------ built-ins

enum Builtin : uint8_t {
	B_ATAN2, B_INDEX, B_MATCH, B_SPLIT, B_SUBSTR, B_STRFTIME, B_TOLOWER, B_TOUPPER, B_GENSUB,
	B_GSUB, B_SUB, B_INT, B_RAND, B_COS, B_EXP, B_LOG, B_SIN, B_SQRT, B_SRAND, B_SYSTIME,
	B_LENGTH, B_SYSTEM, B_FFLUSH, B_CLOSE, B_SPRINTF, B_COUNT,
};
extern const char *const builtin_names[B_COUNT];
Cell *call_builtin(Node *n, Cell *result);
// The formatted text, valid until the next call at the same depth.
const char *format_printf(Node *args, size_t *length);
Regex *node_regex(Node *n);

// ------------------------------------------------------------ main

bool is_var_assignment_arg(const char *text);

} // namespace awk
