// ls: the options turned into the format word, and the operands listed.
#include "sysutils/ls.h"
#include "applets.h"

ls_state ls_run;

namespace {

// The option letters before T, each with the format bits it sets; applied
// in this order whatever the order on the command line, so that the later
// letter here wins within its group.
constexpr char option_string[] = "Cadil1gnsxAkcetuSXrvFpLRhT:w:";
constexpr uint32_t option_bits[] = {
	0x200800,   // -C columns
	0x30000,    // -a
	0x40000,    // -d
	0x1,        // -i
	0x401A9C,   // -l
	0x600800,   // -1
	0,          // -g
	0x20,       // -n
	0x2,        // -s
	0x100000,   // -x
	0x10000,    // -A
	0,          // -k
	0x30800000, // -c
	0x400,      // -e
	0x40000000, // -t
	0x21000000, // -u
	0x10000000, // -S
	0x60000000, // -X: name order, as -v
	0x8000000,  // -r
	0x50000000, // -v: name order
	0x6000,     // -F
	0x2000,     // -p
	0x2000000,  // -L
	0x80000,    // -R
	0x4000000,  // -h
};
constexpr unsigned option_letters = sizeof(option_bits) / sizeof(option_bits[0]);

// -x clears the executable mark, the headers, both show bits, -d and -R.
constexpr uint32_t across_clears = 0x1FC000;

uint32_t format_word(uint32_t opts, bool to_terminal)
{
	uint32_t format = LS_NAME | LS_EXEC_MARK;
	for (unsigned i = 0; i < option_letters; ++i) {
		if (!(opts & (1u << i)))
			continue;
		uint32_t bits = option_bits[i];
		if (bits & LS_STYLE)
			format &= ~LS_STYLE;
		if (bits & LS_SORT)
			format &= ~LS_SORT;
		if (bits & LS_ACROSS)
			format &= ~across_clears;
		if (bits & LS_TIME_BITS)
			format &= ~LS_TIME_BITS;
		format |= bits;
	}
	if (format & LS_NO_DESCEND)
		format &= ~LS_RECURSIVE;
	if (format & LS_USE_CTIME)
		format = (format & ~LS_SORT) | LS_SORT_CTIME;
	if (format & LS_USE_ATIME)
		format = (format & ~LS_SORT) | LS_SORT_ATIME;
	if ((format & LS_STYLE) != LS_STYLE_LONG)
		format &= ~(LS_FULL_TIME | LS_OWNER_NUMBERS | LS_OWNER_NAMES);
	else if (format & LS_OWNER_NUMBERS)
		format &= ~LS_OWNER_NAMES;
	if (!(format & LS_STYLE))
		format |= to_terminal ? LS_STYLE_COLUMNS : LS_STYLE_SINGLE;
	return format;
}

// Whether the output depends on more of a directory entry than its name
// and the type the directory gives: otherwise the entries need no stat.
bool needs_status(uint32_t format)
{
	constexpr uint32_t status_fields = LS_INODE | LS_BLOCKS | LS_MODE | LS_NLINK | LS_OWNER_NAMES
		| LS_OWNER_NUMBERS | LS_SIZE | LS_DATE | LS_FULL_TIME | LS_LINK_TARGET | LS_TYPE_MARK
		| LS_FOLLOW_LINKS;
	uint32_t sort = format & LS_SORT;
	return (format & status_fields) || (sort >= LS_SORT_SIZE && sort <= LS_SORT_MTIME);
}

} // namespace

int ls_main(int argc, char **argv)
{
	char *tab_arg = nullptr, *width_arg = nullptr;
	uint32_t opts = zl_getopt_ulflags(argc, argv, option_string, &tab_arg, &width_arg);
	bool to_terminal = isatty(STDOUT_FILENO);
	ls_run.format = format_word(opts, to_terminal);
	ls_run.screen_width = get_terminal_width_height(STDOUT_FILENO, nullptr, nullptr) - 1;
	ls_run.tab_stop = 2;
	if (tab_arg)
		ls_run.tab_stop = (unsigned short)atoi(tab_arg);
	if (width_arg)
		ls_run.screen_width = atoi(width_arg);
	ls_run.needs_status = needs_status(ls_run.format);

	// A pipe takes the output in large writes; a terminal keeps its lines.
	static char out_buffer[32768];
	if (!to_terminal)
		setvbuf(stdout, out_buffer, _IOFBF, sizeof(out_buffer));

	char *dot[] = {(char *)".", nullptr};
	char **operands = argv + optind;
	size_t count = argc - optind;
	if (!count) {
		operands = dot;
		count = 1;
	} else if (count > 1) {
		ls_run.format |= LS_HEADERS;
	}

	ls_entry *records = (ls_entry *)xmalloc(count * sizeof(ls_entry));
	ls_entry **files = (ls_entry **)xmalloc(count * sizeof(ls_entry *));
	ls_entry **dirs = (ls_entry **)xmalloc(count * sizeof(ls_entry *));
	size_t nfiles = 0, ndirs = 0;
	for (size_t i = 0; i < count; ++i) {
		ls_entry *e = &records[i];
		if (!ls_examine(operands[i], operands[i], e))
			continue;
		if (S_ISDIR(e->mode) && !(ls_run.format & LS_NO_DESCEND))
			dirs[ndirs++] = e;
		else
			files[nfiles++] = e;
	}
	if (nfiles) {
		ls_sort(files, nfiles);
		ls_print_files(files, nfiles, nullptr);
		ls_run.printed_any = true;
	}
	ls_sort(dirs, ndirs);
	for (size_t i = 0; i < ndirs; ++i)
		ls_list_directory(dirs[i]->name);
	zl_fflush_stdout_and_exit(ls_run.status);
}
