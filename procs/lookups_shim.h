// Stand-ins for the shared user and signal look-ups until they land in core.
#pragma once
#include <sys/types.h>

char *my_getpwuid(char *buf, long uid, int size);
const char *u_signal_names(const char *text, int *number, int start);
