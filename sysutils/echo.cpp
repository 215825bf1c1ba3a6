// echo: print the arguments, optionally interpreting backslash escapes.
#include "zl.h"
#include "applets.h"

namespace {

// -n, -e and -E in any combination; anything else (even "-" or "--")
// is already text.
bool is_option(const char *arg)
{
	if (arg[0] != '-' || !arg[1])
		return false;
	return strspn(arg + 1, "neE") == strlen(arg + 1);
}

void print_escaped(const char *s)
{
	while (*s) {
		if (*s != '\\') {
			putchar(*s++);
			continue;
		}
		++s;
		if (*s == 'c')
			zl_fflush_stdout_and_exit(0);
		if (s[0] == '0' && s[1] >= '0' && s[1] <= '7') {
			// \0nnn: up to three octal digits after the 0.
			unsigned value = 0;
			++s;
			for (int i = 0; i < 3 && *s >= '0' && *s <= '7'; ++i)
				value = value * 8 + (*s++ - '0');
			putchar((unsigned char)value);
			continue;
		}
		// An escape it does not know yields the backslash and leaves s
		// on the character, which then prints as itself.
		putchar((unsigned char)zl_process_escape_sequence(&s));
	}
}

} // namespace

int echo_main(int, char **argv)
{
	bool newline = true, escapes = false;
	for (++argv; *argv && is_option(*argv); ++argv) {
		for (const char *p = *argv + 1; *p; ++p) {
			if (*p == 'n')
				newline = false;
			else
				escapes = *p == 'e';
		}
	}
	for (bool first = true; *argv; ++argv, first = false) {
		if (!first)
			putchar(' ');
		if (escapes)
			print_escaped(*argv);
		else
			fputs(*argv, stdout);
	}
	if (newline)
		putchar('\n');
	zl_fflush_stdout_and_exit(0);
}
