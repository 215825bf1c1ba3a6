// Test driver for the line editor, built only with the tests: reads lines
// through cmdedit_read_input on its standard input and reports each result
// on descriptor 3 as "RESULT ERRNO HEX-OF-LINE\n".
//
//   cmdedit_driver [-p PROMPT] [-P PATH] [-H HISTFILE] [-n LINES]
//
// It stops after LINES results (default: at end of input) and then saves
// the history file when one was given.
#include "zl.h"

#include "cmdshell/editor/cmdedit.h"

int main(int argc, char **argv)
{
	zl_applet_name = "cmdedit_driver";
	const char *prompt = "> ", *history_file = nullptr;
	long lines = -1;
	int opt;
	while ((opt = getopt(argc, argv, "p:P:H:n:")) != -1) {
		switch (opt) {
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
		int n = cmdedit_read_input(prompt, buf);
		int err = errno;
		char record[2 * CMDEDIT_BUFSIZE + 32];
		int len = snprintf(record, 32, "%d %d ", n, err);
		for (const unsigned char *s = (const unsigned char *)buf; *s; ++s)
			len += snprintf(record + len, 3, "%02x", *s);
		record[len++] = '\n';
		zl_full_write(3, record, len);
		if (n < 0)
			break;
	}
	if (history_file)
		save_history(history_file);
	free(buf);
	return 0;
}
