// Entry functions of every builtin in builtins.def, declared from the list
// itself. Each takes (argc, argv) with argv[0] the command name and returns
// the exit status.
#pragma once

#define BUILTIN(name, digit, entry) int entry(int argc, char **argv);
#include "builtins.def"
#undef BUILTIN
