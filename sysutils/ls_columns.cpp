// ls: one entry a line, or columns filled down or across to the width.
#include "sysutils/ls.h"

namespace {

// Writes in chunks of at most the array without its terminator; a zero or negative count writes
// nothing.
void print_blanks(long long count)
{
	static const char blanks[] = "                                ";
	for (; count > 0; count -= sizeof(blanks) - 1)
		fwrite(blanks, 1, count < (long long)sizeof(blanks) - 1 ? count : sizeof(blanks) - 1, stdout);
}

} // namespace

void ls_print_files(ls_entry **entries, size_t count, const char *dir)
{
	uint32_t format = ls_run.format;
	uint32_t style = format & LS_STYLE;
	if (style == LS_STYLE_LONG || style == LS_STYLE_SINGLE) {
		for (size_t i = 0; i < count; ++i) {
			ls_print_entry(entries[i], dir);
			putchar('\n');
		}
		return;
	}

	size_t longest = 0;
	for (size_t i = 0; i < count; ++i)
		if (size_t len = strlen(entries[i]->name); len > longest)
			longest = len;
	long long column_width = (long long)longest + ls_run.tab_stop;
	if (format & LS_INODE)
		column_width += 8;
	if (format & LS_BLOCKS)
		column_width += 5;
	long long fit = column_width > 0 ? ls_run.screen_width / column_width : 0;
	// There is at least one column and never more than entries, so count must not be 0 here. Ten
	// entries at column width 20 on a 79-wide screen give 3 columns and 4 rows.
	size_t columns = fit < 2 ? 1 : (unsigned long long)fit < count ? (size_t)fit : count;
	size_t rows = (count + columns - 1) / columns;
	bool across = format & LS_ACROSS;

	for (size_t row = 0; row < rows; ++row) {
		long long at = 0;
		for (size_t col = 0; col < columns; ++col) {
			// Filled down, those 4 rows start with entries 0, 4, 8; row 2 stops early because
			// index 10 is past the end.
			size_t i = across ? row * columns + col : row + col * rows;
			if (i >= count)
				break;
			// An entry wider than its column still gets one blank after it.
			if (col) {
				// Measured from the line's start, so one overlong entry does not shift later
				// columns that still have room.
				long long gap = (long long)col * column_width - at;
				if (gap < 1)
					gap = 1;
				print_blanks(gap);
				at += gap;
			}
			at += ls_print_entry(entries[i], dir);
		}
		putchar('\n');
	}
}
