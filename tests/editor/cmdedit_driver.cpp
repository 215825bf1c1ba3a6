// Test driver for the line editor, built only with the tests: reads lines
// through cmdedit_read_input on its standard input and reports each result
// on descriptor 3 as "RESULT ERRNO HEX-OF-LINE\n".
//
//   cmdedit_driver [-s] [-p PROMPT] [-P PATH] [-H HISTFILE] [-n LINES]
//
// -s reads through cmdedit_read_line, the shell's call, instead. The
// driver stops after LINES results or at the end of input, and then saves
// the history file when one was given.
#include "zl.h"

#include "cmdshell/editor/cmdedit.h"

int main(int argc, char **argv)
{
	zl_applet_name = "cmdedit_driver";
	const char *prompt = "> ", *history_file = nullptr;
	long lines = -1;
	bool as_shell = false;
	int opt;
	while ((opt = getopt(argc, argv, "sp:P:H:n:")) != -1) {
		switch (opt) {
		case 's': as_shell = true; break;
		case 'p': prompt = optarg; break;
		case 'P': cmdedit_path_lookup = optarg; break;
		case 'H': history_file = optarg; break;
		case 'n': lines = atol(optarg); break;
		default: return 2;
		}
	}
	if (history_file)
		load_history(history_file);
	char *buf = (char *)xmalloc(CMDEDIT_BUFSIZE);
	for (long i = 0; lines < 0 || i < lines; ++i) {
		buf[0] = '\0'; // untouched when there is no terminal
		errno = EINVAL; // must be replaced where the result says so
		int n = as_shell ? cmdedit_read_line(prompt, cmdedit_path_lookup, buf, CMDEDIT_BUFSIZE - 1)
				 : cmdedit_read_input(prompt, buf);
		int err = errno;
		char record[2 * CMDEDIT_BUFSIZE + 32];
		int len = snprintf(record, 32, "%d %d ", n, err);
		for (int j = 0; j < (as_shell ? n : (int)strlen(buf)); ++j)
			len += snprintf(record + len, 3, "%02x", (unsigned char)buf[j]);
		record[len++] = '\n';
		zl_full_write(3, record, len);
		if (n < 0 || (as_shell && n == 0 && err != EINTR))
			break;
	}
	if (history_file)
		save_history(history_file);
	free(buf);
	return 0;
}
