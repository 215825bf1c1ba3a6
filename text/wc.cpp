// wc: count lines, words, bytes and the longest line of files or of
// standard input. Counters are 64 bits wide, so inputs of 4 GiB and more
// count right on the 32-bit device too.
#include "zl.h"
#include "applets.h"

#include <sys/stat.h>

namespace {

enum { COUNT_LINES, COUNT_WORDS, COUNT_BYTES, COUNT_LONGEST, NUM_COUNTS };

typedef unsigned long long counts[NUM_COUNTS];

// What a byte does to the word count: printable non-blanks are word
// bytes; blank, tab, newline, vertical tab, form feed and carriage return
// end a word; every other byte is neither.
enum { OTHER = 0, WORD = 1, SEPARATOR = 2 };

struct counter {
	unsigned char byte_class[256];
	bool in_word;
	unsigned long long column;
};

void init_classes(counter &c)
{
	for (int b = 0; b < 256; ++b)
		c.byte_class[b] = b > ' ' && b < 127 ? WORD : OTHER;
	for (const char *s = " \t\n\v\f\r"; *s; ++s)
		c.byte_class[(unsigned char)*s] = SEPARATOR;
}

// Lines and words without the longest line: no column to keep.
void count_block(counter &c, const unsigned char *p, size_t n, counts &total)
{
	unsigned long long lines = 0, words = 0;
	unsigned in_word = c.in_word;
	for (size_t i = 0; i < n; ++i) {
		unsigned cls = c.byte_class[p[i]];
		lines += p[i] == '\n';
		words += in_word & (cls >> 1);
		in_word = (in_word & ~(cls >> 1)) | (cls & 1);
	}
	c.in_word = in_word;
	total[COUNT_LINES] += lines;
	total[COUNT_WORDS] += words;
}

void end_line(counter &c, counts &total)
{
	if (c.column > total[COUNT_LONGEST])
		total[COUNT_LONGEST] = c.column;
}

// Everything, the longest line included: tabs move to the next multiple
// of 8, and a vertical tab ends a line without returning the column to 0.
void count_block_with_columns(counter &c, const unsigned char *p, size_t n, counts &total)
{
	for (size_t i = 0; i < n; ++i) {
		unsigned char b = p[i];
		unsigned cls = c.byte_class[b];
		if (cls == WORD) {
			++c.column;
			c.in_word = true;
			continue;
		}
		if (cls == OTHER)
			continue;
		if (c.in_word) {
			++total[COUNT_WORDS];
			c.in_word = false;
		}
		if (b == ' ') {
			++c.column;
		} else if (b == '\t') {
			c.column = (c.column | 7) + 1;
		} else {
			end_line(c, total);
			if (b == '\n')
				++total[COUNT_LINES];
			if (b != '\v')
				c.column = 0;
		}
	}
}

// Newlines, sixteen bytes at a time with the compiler's generic vectors
// (plain words where the processor has no vector unit): each comparison
// gives 0 or -1 per byte, and up to 255 of them add up in byte lanes.
typedef unsigned char bytes16 __attribute__((vector_size(16)));

unsigned long long count_newlines(const unsigned char *p, size_t n)
{
	unsigned long long lines = 0;
	size_t i = 0;
	while (i + 16 <= n) {
		size_t stop = n - i > 16 * 255 ? i + 16 * 255 : n;
		bytes16 tally = {};
		for (; i + 16 <= stop; i += 16) {
			bytes16 x;
			memcpy(&x, p + i, 16);
			tally -= (bytes16)(x == '\n');
		}
		for (int k = 0; k < 16; ++k)
			lines += tally[k];
	}
	for (; i < n; ++i)
		lines += p[i] == '\n';
	return lines;
}

// Bytes alone: a regular file whose last byte sits where its size says
// need not be read up to there (files of the kernel's pseudo file systems
// fail that check and are read). Returns the bytes from the current
// position to that size, the descriptor left at the end, or 0.
unsigned long long bytes_without_reading(int fd)
{
	struct stat st;
	char last;
	if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0)
		return 0;
	off_t pos = lseek(fd, 0, SEEK_CUR);
	if (pos < 0 || pos >= st.st_size || pread(fd, &last, 1, st.st_size - 1) != 1
	    || lseek(fd, st.st_size, SEEK_SET) != st.st_size)
		return 0;
	return st.st_size - pos;
}

// Counts one input; returns false after a read error, which is reported.
bool count_file(FILE *fp, const char *name, unsigned selected, counts &total)
{
	static unsigned char buf[64 * 1024];
	bool columns = selected & (1u << COUNT_LONGEST);
	bool words = selected & (1u << COUNT_WORDS);
	bool lines = selected & (1u << COUNT_LINES);
	counter c = {};
	init_classes(c);
	if (selected == 1u << COUNT_BYTES)
		total[COUNT_BYTES] = bytes_without_reading(fileno(fp));
	size_t n;
	while ((n = fread(buf, 1, sizeof(buf), fp)) > 0) {
		total[COUNT_BYTES] += n;
		if (columns)
			count_block_with_columns(c, buf, n, total);
		else if (words)
			count_block(c, buf, n, total);
		else if (lines)
			total[COUNT_LINES] += count_newlines(buf, n);
	}
	bool ok = !ferror(fp);
	if (!ok)
		zl_perror_msg("%s", name);
	// The end of the input ends the last word and line like a carriage return.
	if (c.in_word)
		++total[COUNT_WORDS];
	end_line(c, total);
	return ok;
}

void print_counts(const counts &values, unsigned selected, const char *name)
{
	const char *format = "%7llu";
	for (int i = 0; i < NUM_COUNTS; ++i) {
		if (selected & (1u << i)) {
			printf(format, values[i]);
			format = " %7llu";
		}
	}
	if (name)
		printf(" %s\n", name);
	else
		putchar('\n');
}

} // namespace

int wc_main(int argc, char **argv)
{
	// Option bits in the order of "lwcL" match the counter order.
	unsigned opts = zl_getopt_ulflags(argc, argv, "lwcL");
	if (!opts)
		opts = 1u << COUNT_LINES | 1u << COUNT_WORDS | 1u << COUNT_BYTES;
	int status = 0;
	counts total = {};
	int operands = argc - optind;

	for (int i = optind; i < argc || (operands == 0 && i == optind); ++i) {
		const char *name = operands ? argv[i] : zl_msg_standard_input;
		FILE *fp = zl_wfopen_input(name);
		if (!fp) {
			status = 1;
			continue;
		}
		counts file = {};
		if (!count_file(fp, name, opts, file))
			status = 1;
		zl_fclose_nonstdin(fp);
		print_counts(file, opts, operands ? name : nullptr);
		for (int k = 0; k < COUNT_LONGEST; ++k)
			total[k] += file[k];
		if (file[COUNT_LONGEST] > total[COUNT_LONGEST])
			total[COUNT_LONGEST] = file[COUNT_LONGEST];
	}
	if (operands > 1)
		print_counts(total, opts, "total");
	return status;
}
