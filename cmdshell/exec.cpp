// Command search and program execution.
#include "shell.h"

void path_changed(const char *new_value)
{
	(void)new_value;
}
