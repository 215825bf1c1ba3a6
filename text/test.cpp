// test and [: evaluate a condition given as words; exit 0 when it holds,
// 1 when it does not. Errors also exit 1, with a message.
//
// A few word counts have short forms that ignore the operator table (one
// word is true when not empty, whatever it is); everything else goes
// through the grammar
//   or  := and [-o or]      and := not [-a and]
//   not := ! not | primary
#include "zl.h"
#include "applets.h"

#include <climits>
#include <sys/stat.h>

namespace {

// Evaluates the words by recursive descent, computing the result on the way without building a
// tree. test_main strips the closing bracket and calls evaluate, which settles some short forms
// directly and otherwise points words, the shared cursor, at the first word. From there or_expr,
// and_expr, not_expr and primary move the cursor forward, using lex to classify words and
// unary_test or binary_test to run the tests. The cursor must end on the final null, or evaluate
// reports an error.
enum op_class { OPERAND, UNARY, BINARY, NOT, AND, OR, LPAREN, RPAREN, END };

enum op_code {
	FILE_READ, FILE_WRITE, FILE_EXEC, FILE_EXISTS, FILE_REG, FILE_DIR, FILE_CHR, FILE_BLK,
	FILE_FIFO, FILE_SUID, FILE_SGID, FILE_STICKY, FILE_NONEMPTY, FD_TERMINAL, STR_EMPTY,
	STR_NONEMPTY, FILE_SYMLINK_H, FILE_OWNER, FILE_GROUP, FILE_SYMLINK_L, FILE_SOCKET,
	STR_EQ, STR_NE, STR_LT, STR_GT, INT_EQ, INT_NE, INT_GE, INT_GT, INT_LE, INT_LT,
	FILE_NEWER, FILE_OLDER, FILE_SAME, OP_NOT, OP_AND, OP_OR, OP_LPAREN, OP_RPAREN, OP_NONE
};

// The text array holds three characters and a null, just enough for -eq; a longer operator needs a
// larger one.
struct op_entry {
	char text[4];
	unsigned char code;
	unsigned char cls;
};

const op_entry operators[] = {
	{"-r", FILE_READ, UNARY}, {"-w", FILE_WRITE, UNARY}, {"-x", FILE_EXEC, UNARY},
	{"-e", FILE_EXISTS, UNARY}, {"-f", FILE_REG, UNARY}, {"-d", FILE_DIR, UNARY},
	{"-c", FILE_CHR, UNARY}, {"-b", FILE_BLK, UNARY}, {"-p", FILE_FIFO, UNARY},
	{"-u", FILE_SUID, UNARY}, {"-g", FILE_SGID, UNARY}, {"-k", FILE_STICKY, UNARY},
	{"-s", FILE_NONEMPTY, UNARY}, {"-t", FD_TERMINAL, UNARY}, {"-z", STR_EMPTY, UNARY},
	{"-n", STR_NONEMPTY, UNARY}, {"-h", FILE_SYMLINK_H, UNARY}, {"-O", FILE_OWNER, UNARY},
	{"-G", FILE_GROUP, UNARY}, {"-L", FILE_SYMLINK_L, UNARY}, {"-S", FILE_SOCKET, UNARY},
	{"=", STR_EQ, BINARY}, {"!=", STR_NE, BINARY}, {"<", STR_LT, BINARY},
	{">", STR_GT, BINARY}, {"-eq", INT_EQ, BINARY}, {"-ne", INT_NE, BINARY},
	{"-ge", INT_GE, BINARY}, {"-gt", INT_GT, BINARY}, {"-le", INT_LE, BINARY},
	{"-lt", INT_LT, BINARY}, {"-nt", FILE_NEWER, BINARY}, {"-ot", FILE_OLDER, BINARY},
	{"-ef", FILE_SAME, BINARY}, {"!", OP_NOT, NOT}, {"-a", OP_AND, AND},
	{"-o", OP_OR, OR}, {"(", OP_LPAREN, LPAREN}, {")", OP_RPAREN, RPAREN},
};

const op_entry end_of_words = {"", OP_NONE, END};
const op_entry plain_operand = {"", OP_NONE, OPERAND};

// Does not return null: the ending null gives END and an unlisted word gives OPERAND, so callers
// can read cls unchecked, even past the last word.
const op_entry *lex(const char *word)
{
	if (!word)
		return &end_of_words;
	for (const op_entry &op : operators)
		if (strcmp(word, op.text) == 0)
			return &op;
	return &plain_operand;
}

bool is_class(const char *word, op_class cls)
{
	return lex(word)->cls == cls;
}

// The word cursor: words[pos] is the current word; the vector ends with a null.
char **words;

ZL_NORETURN void syntax_error(const char *word, const char *text)
{
	if (word)
		zl_error_msg_and_die("%s: %s", word, text);
	zl_error_msg_and_die("%s", text);
}

// Integers are longs of the device, which are 32 bits wide: values
// outside that range are reported the same way on every build.
long read_number(const char *word)
{
	char *end;
	// strtoll leaves errno alone on success, so a stale ERANGE would reject a good number.
	errno = 0;
	long long value = strtoll(word, &end, 10);
	if (errno == ERANGE || value < INT32_MIN || value > INT32_MAX)
		syntax_error(word, "out of range");
	while (*end == ' ' || (*end >= '\t' && *end <= '\r'))
		++end;
	if (*end)
		syntax_error(word, "bad number");
	return (long)value;
}

// Access as the effective user would get it; the supplementary groups are
// read once.
bool in_group(gid_t gid)
{
	static gid_t *groups;
	static int ngroups = -1;
	if (gid == getgid() || gid == getegid())
		return true;
	// -1 means not read yet. A failed or empty read becomes 0, so the system is not asked again.
	if (ngroups < 0) {
		int n = getgroups(0, nullptr);
		groups = (gid_t *)xmalloc(sizeof(gid_t) * (n > 0 ? n : 1));
		ngroups = n > 0 ? getgroups(n, groups) : 0;
		if (ngroups < 0)
			ngroups = 0;
	}
	for (int i = 0; i < ngroups; ++i)
		if (groups[i] == gid)
			return true;
	return false;
}

// Takes the owner's bit and shifts it to the class that applies: 0400 becomes 0040 for the group
// and 0004 for others. The first class that fits decides alone, so an owner of a file with mode
// 0077 is refused although others may read it. Root may read and write whatever the mode, but
// needs at least one execute bit to execute.
bool has_access(const struct stat &st, mode_t owner_bit)
{
	uid_t euid = geteuid();
	if (euid == 0) {
		if (owner_bit != S_IXUSR)
			return true;
		if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))
			return true;
	}
	if (st.st_uid == euid)
		return st.st_mode & owner_bit;
	if (in_group(st.st_gid))
		return st.st_mode & (owner_bit >> 3);
	return st.st_mode & (owner_bit >> 6);
}

bool unary_test(unsigned code, const char *arg)
{
	struct stat st;
	switch (code) {
	case FD_TERMINAL:
		return isatty((int)read_number(arg));
	case STR_EMPTY:
		return !*arg;
	case STR_NONEMPTY:
		return *arg;
	case FILE_SYMLINK_H:
	case FILE_SYMLINK_L:
		return lstat(arg, &st) == 0 && S_ISLNK(st.st_mode);
	}
	// The tests above must come before this call: their argument may be a number or a plain
	// string, and stat follows links. For a dangling link -h holds while -e does not.
	if (stat(arg, &st) != 0)
		return false;
	switch (code) {
	case FILE_READ:
		return has_access(st, S_IRUSR);
	case FILE_WRITE:
		return has_access(st, S_IWUSR);
	case FILE_EXEC:
		return has_access(st, S_IXUSR);
	case FILE_REG:
		return S_ISREG(st.st_mode);
	case FILE_DIR:
		return S_ISDIR(st.st_mode);
	case FILE_CHR:
		return S_ISCHR(st.st_mode);
	case FILE_BLK:
		return S_ISBLK(st.st_mode);
	case FILE_FIFO:
		return S_ISFIFO(st.st_mode);
	case FILE_SOCKET:
		return S_ISSOCK(st.st_mode);
	case FILE_SUID:
		return st.st_mode & S_ISUID;
	case FILE_SGID:
		return st.st_mode & S_ISGID;
	case FILE_STICKY:
		return st.st_mode & S_ISVTX;
	case FILE_NONEMPTY:
		return st.st_size > 0;
	case FILE_OWNER:
		return st.st_uid == geteuid();
	case FILE_GROUP:
		return st.st_gid == getegid();
	}
	return true; // FILE_EXISTS
}

int compare_mtime(const struct stat &a, const struct stat &b)
{
	if (a.st_mtim.tv_sec != b.st_mtim.tv_sec)
		return a.st_mtim.tv_sec < b.st_mtim.tv_sec ? -1 : 1;
	if (a.st_mtim.tv_nsec != b.st_mtim.tv_nsec)
		return a.st_mtim.tv_nsec < b.st_mtim.tv_nsec ? -1 : 1;
	return 0;
}

bool binary_test(const char *left, unsigned code, const char *right)
{
	switch (code) {
	case STR_EQ:
		return strcmp(left, right) == 0;
	case STR_NE:
		return strcmp(left, right) != 0;
	case STR_LT:
		return strcmp(left, right) < 0;
	case STR_GT:
		return strcmp(left, right) > 0;
	case FILE_NEWER:
	case FILE_OLDER:
	case FILE_SAME: {
		struct stat a, b;
		if (stat(left, &a) != 0 || stat(right, &b) != 0)
			return false;
		if (code == FILE_SAME)
			return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
		int cmp = compare_mtime(a, b);
		return code == FILE_NEWER ? cmp > 0 : cmp < 0;
	}
	}
	// Only the integer comparisons get here, so words are parsed as numbers just for them: 010 -eq
	// 10 holds, while 010 = 10 compares text and does not.
	long l = read_number(left), r = read_number(right);
	switch (code) {
	case INT_EQ:
		return l == r;
	case INT_NE:
		return l != r;
	case INT_GE:
		return l >= r;
	case INT_GT:
		return l > r;
	case INT_LE:
		return l <= r;
	}
	return l < r; // INT_LT
}

bool or_expr();

// Consumes one to three words, or a whole parenthesized group, and leaves the cursor on the word
// after them.
bool primary()
{
	const char *word = *words;
	const op_entry *op = lex(word);
	if (op->cls == END)
		syntax_error(nullptr, "argument expected");
	if (op->cls == LPAREN) {
		++words;
		bool result = or_expr();
		if (!is_class(*words, RPAREN))
			syntax_error(nullptr, "closing paren expected");
		++words;
		return result;
	}
	if (op->cls == UNARY) {
		if (!words[1])
			syntax_error(word, "argument expected");
		words += 2;
		return unary_test(op->code, words[-1]);
	}
	// The current word is not the ending null, so words[1] can be read; at worst it is that null,
	// which is not BINARY. Unary operators were taken before this, so here -n = x tests the word
	// "=" and leaves x over.
	const op_entry *next = lex(words[1]);
	if (next->cls == BINARY) {
		if (!words[2])
			syntax_error(words[1], "argument expected");
		words += 3;
		return binary_test(words[-3], next->code, words[-1]);
	}
	++words;
	return *word;
}

bool not_expr()
{
	if (is_class(*words, NOT)) {
		++words;
		return !not_expr();
	}
	return primary();
}

// Both sides of -a and -o are always evaluated, so that errors on the
// right show even when the left decides.
bool and_expr()
{
	bool left = not_expr();
	if (!is_class(*words, AND))
		return left;
	++words;
	bool right = and_expr();
	return left && right;
}

// Calling and_expr for both sides makes -a bind tighter: a -o b -a c is read as a -o ( b -a c ).
bool or_expr()
{
	bool left = and_expr();
	if (!is_class(*words, OR))
		return left;
	++words;
	bool right = or_expr();
	return left || right;
}

// w[count] must be null, as the grammar stops there. The short forms let operator words serve as
// plain strings: "-f = -f" compares two strings, and "! -f" asks whether the word -f is empty,
// where the grammar would want a file name.
bool evaluate(int count, char **w)
{
	bool first_not = count > 0 && strcmp(w[0], "!") == 0;
	switch (count) {
	case 0:
		return false;
	case 1:
		return *w[0];
	case 2:
		if (first_not)
			return !*w[1];
		break;
	case 3:
		if (!first_not && is_class(w[1], BINARY))
			return binary_test(w[0], lex(w[1])->code, w[2]);
		break;
	case 4:
		if (first_not && is_class(w[2], BINARY))
			return !binary_test(w[1], lex(w[2])->code, w[3]);
		break;
	}
	words = w;
	bool result = or_expr();
	// The grammar stops at the first word it cannot use: for "a b" it takes a as true and leaves
	// b, so the result is dropped and b reported.
	if (*words)
		syntax_error(*words, "unknown operand");
	return result;
}

} // namespace

int test_main(int argc, char **argv)
{
	if (strcmp(zl_applet_name, "[") == 0) {
		if (argc < 2 || strcmp(argv[argc - 1], "]") != 0)
			syntax_error(nullptr, "missing ]");
		// Puts the null where the bracket was, keeping the words null-terminated. With no words
		// left, as in "[ ]", evaluate gets 0 and the exit status is 1.
		argv[--argc] = nullptr;
	}
	return evaluate(argc - 1, argv + 1) ? 0 : 1;
}
