// Command history: the last 15 non-empty lines, recalled with the up and
// down keys, read from and written to the history file by the shell.
#include "zl.h"

#include "cmdedit.h"
#include "cmdedit_int.h"

// Slots 0 to history_count - 1 hold the stored lines, oldest first; slot
// history_count keeps the line that was being typed while browsing.
static char *history_lines[HISTORY_MAX + 1];
static int history_count, history_pos;

static void free_history(void)
{
	for (char *&line : history_lines) {
		free(line);
		line = nullptr;
	}
	history_count = history_pos = 0;
}

void load_history(const char *file)
{
	free_history();
	FILE *fp = fopen(file, "r");
	if (!fp)
		return;
	while (history_count < HISTORY_MAX) {
		char *line = zl_get_chomped_line_from_file(fp);
		if (!line)
			break;
		if (line[0] == '\0' || line[0] == ' ') {
			free(line);
			continue;
		}
		if (strlen(line) > 4095)
			line[4095] = '\0';
		history_lines[history_count++] = line;
	}
	fclose(fp);
	history_pos = history_count;
}

void save_history(const char *file)
{
	FILE *fp = fopen(file, "w");
	if (!fp)
		return;
	for (int i = 0; i < history_count; ++i)
		fprintf(fp, "%s\n", history_lines[i]);
	fclose(fp);
}

// Browsing away from a line keeps what was typed in its slot, unless the
// line was emptied and the slot already holds something.
static void save_edited_line(void)
{
	char *&slot = history_lines[history_pos];
	if (cmdedit.len > 0 || !slot) {
		free(slot);
		slot = zl_xstrdup(cmdedit.line);
	}
}

// Stored lines may be longer than the editor keeps; the copy is cut.
static void show_history_line(void)
{
	const char *text = history_lines[history_pos];
	safe_strncpy(cmdedit.line, text ? text : "", CMDEDIT_MAX_LINE + 1);
	cmdedit.len = strlen(cmdedit.line);
	edit_redraw(cmdedit.row, 0);
}

void history_back(void)
{
	if (history_pos == 0) {
		edit_beep();
		return;
	}
	save_edited_line();
	--history_pos;
	show_history_line();
}

void history_forward(void)
{
	if (history_pos >= history_count) {
		edit_beep();
		return;
	}
	save_edited_line();
	++history_pos;
	show_history_line();
}

void history_add_line(void)
{
	free(history_lines[history_count]);
	history_lines[history_count] = nullptr;
	if (cmdedit.len <= 0)
		return;
	if (history_count == HISTORY_MAX) {
		free(history_lines[0]);
		memmove(history_lines, history_lines + 1, (HISTORY_MAX - 1) * sizeof(history_lines[0]));
		history_lines[--history_count] = nullptr;
	}
	history_lines[history_count++] = zl_xstrdup(cmdedit.line);
	history_pos = history_count;
	++cmdedit.rows_used;
}
