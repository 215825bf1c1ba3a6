// tr: copy standard input to standard output, translating, deleting or
// squeezing the bytes of one or two sets.
#include "zl.h"
#include "applets.h"
#include "char_class.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

enum { OPT_COMPLEMENT = 1, OPT_DELETE = 2, OPT_SQUEEZE = 4 };

// Large blocks, so that big inputs take few system calls; what is written
// and when a failure shows do not depend on the size.
enum { BUF_SIZE = 128 * 1024 };

struct byte_list {
	unsigned char *bytes;
	size_t len, cap;
};

void push(byte_list &list, int c)
{
	if (list.len == list.cap) {
		list.cap = list.cap ? list.cap * 2 : 256;
		list.bytes = (unsigned char *)xrealloc(list.bytes, list.cap);
	}
	list.bytes[list.len++] = (unsigned char)c;
}

// Ranges compare the bytes as signed chars, as the device's compiler does,
// so a range from below 0x80 to above it is empty.
void push_range(byte_list &list, signed char from, signed char to)
{
	for (int c = from; c <= to; ++c)
		push(list, c);
}

// "[:name:]" at p with a known name: its bytes are added, in ascending
// order so that [:lower:] and [:upper:] pair up letter by letter, and the
// text after it returned; otherwise null, and the bytes stand for
// themselves.
const char *expand_class(byte_list &list, const char *p)
{
	if (p[0] != '[' || p[1] != ':')
		return nullptr;
	const char *close = strstr(p + 2, ":]");
	char_class_test test = close ? char_class_named(p + 2, close - (p + 2)) : nullptr;
	if (!test)
		return nullptr;
	for (int c = 0; c < 256; ++c)
		if (test(c))
			push(list, c);
	return close + 2;
}

byte_list expand(const char *arg)
{
	byte_list list = {};
	const char *p = arg;
	while (*p) {
		if (const char *after = expand_class(list, p)) {
			p = after;
		} else if (*p == '\\') {
			++p;
			push(list, (unsigned char)zl_process_escape_sequence(&p));
		} else if (p[1] == '-' && p[2]) {
			push_range(list, (signed char)p[0], (signed char)p[2]);
			p += 3;
		} else if (p[0] == '[' && p[1] && p[2] == '-' && p[3] && p[4]) {
			// The fifth byte is taken as the closing bracket, whatever it is.
			push_range(list, (signed char)p[1], (signed char)p[3]);
			p += 5;
		} else {
			push(list, (unsigned char)*p++);
		}
	}
	return list;
}

byte_list complement(const byte_list &set)
{
	bool member[256] = {};
	for (size_t i = 0; i < set.len; ++i)
		member[set.bytes[i]] = true;
	byte_list list = {};
	for (int c = 0; c < 256; ++c)
		if (!member[c])
			push(list, c);
	return list;
}

void write_out(const unsigned char *buf, size_t len)
{
	if (len && zl_full_write(STDOUT_FILENO, buf, len) != (ssize_t)len)
		zl_error_msg_and_die("%s", zl_msg_write_error);
}

// A pipe holds 64 KB unless asked for more: then every block filled it,
// and tr waited for the reader to empty it before making the next block,
// so the two took turns instead of running side by side. Room for two
// blocks lets them overlap. Failure (a limit, not a pipe) changes nothing.
void widen_output_pipe(void)
{
	struct stat st;
	if (fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode))
		fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 2 * BUF_SIZE);
}

} // namespace

int tr_main(int argc, char **argv)
{
	unsigned flags = 0;
	int arg = 1;
	if (argc > 1 && argv[1][0] == '-') {
		for (const char *p = argv[1] + 1; *p; ++p) {
			const char *letter = strchr("cds", *p);
			if (!letter)
				zl_show_usage();
			flags |= 1u << (letter - "cds");
		}
		arg = 2;
	}

	unsigned char translation[256];
	bool in_set1[256] = {}, in_set2[256] = {};
	for (int c = 0; c < 256; ++c)
		translation[c] = (unsigned char)c;

	byte_list set1 = {}, set2 = {};
	if (arg < argc) {
		set1 = expand(argv[arg]);
		if (flags & OPT_COMPLEMENT)
			set1 = complement(set1);
	}
	if (arg + 1 < argc) {
		set2 = expand(argv[arg + 1]);
		// A set that expands to nothing (such as a descending range) has
		// no last byte to pad with, just like an empty one.
		if (!set2.len)
			zl_error_msg_and_die("STRING2 cannot be empty");
		for (size_t i = 0; i < set1.len; ++i)
			translation[set1.bytes[i]] = set2.bytes[i < set2.len ? i : set2.len - 1];
	}
	for (size_t i = 0; i < set1.len; ++i)
		in_set1[set1.bytes[i]] = true;
	for (size_t i = 0; i < set2.len; ++i)
		in_set2[set2.bytes[i]] = true;

	bool drop[256], squeeze[256];
	for (int c = 0; c < 256; ++c) {
		drop[c] = (flags & OPT_DELETE) && in_set1[c];
		squeeze[c] = (flags & OPT_SQUEEZE) && (in_set1[c] || in_set2[translation[c]]);
	}

	widen_output_pipe();
	// Each block is rewritten in place (what is kept never runs ahead of
	// what is read) and written with one call; the loops have no branches
	// that depend on the data.
	static unsigned char buf[BUF_SIZE];
	int last = -1;
	ssize_t n;
	while ((n = safe_read(STDIN_FILENO, buf, sizeof(buf))) > 0) {
		size_t out_len = 0;
		if (!(flags & (OPT_DELETE | OPT_SQUEEZE))) {
			for (ssize_t i = 0; i < n; ++i)
				buf[i] = translation[buf[i]];
			out_len = n;
		} else if (!(flags & OPT_SQUEEZE)) {
			for (ssize_t i = 0; i < n; ++i) { // store always, keep what is not dropped
				unsigned char b = buf[i];
				buf[out_len] = translation[b];
				out_len += !drop[b];
			}
		} else if (!(flags & OPT_DELETE)) {
			// Each byte's translation is either written or equal to the
			// last one written: either way it is the last byte written.
			for (ssize_t i = 0; i < n; ++i) {
				unsigned char b = buf[i], t = translation[b];
				buf[out_len] = t;
				out_len += !(squeeze[b] & (t == last));
				last = t;
			}
		} else {
			for (ssize_t i = 0; i < n; ++i) {
				unsigned char b = buf[i], t = translation[b];
				bool keep = !drop[b] & !(squeeze[b] & (t == last));
				buf[out_len] = t;
				out_len += keep;
				last = keep ? t : last;
			}
		}
		write_out(buf, out_len);
	}
	if (n < 0) {
		zl_perror_msg("%s", zl_msg_standard_input);
		return 1;
	}
	return 0;
}
