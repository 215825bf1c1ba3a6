// The character classes of the C locale by name, for tr's sets and grep's
// bracket expressions.
#pragma once

#include <cstddef>

typedef int (*char_class_test)(int);

// The test of the class called name[0, len), such as "alpha"; null when
// no class has that name.
char_class_test char_class_named(const char *name, size_t len);
