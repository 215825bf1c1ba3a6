// The text of the kernel's message buffer: lines that may begin with a
// "<N>" priority prefix.
#pragma once

#include <cstddef>

// Skips a '<', the decimal digits after it and a following '>' at p (the
// start of a line); stores the digits' value in *priority when p holds a
// prefix. Returns where the line's text begins.
const char *klog_skip_prefix(const char *p, const char *end, int *priority);

// Hands every complete line of buf (without its newline) to emit with its
// priority, 6 (info) when the line has no prefix; bytes after the last
// newline are not passed on. The lines are cut in place.
void klog_split_lines(char *buf, size_t len, void (*emit)(int priority, const char *line));

// Copies the buffer's text without the line prefixes to out (at least len
// bytes) and returns the length copied.
size_t klog_strip_prefixes(const char *buf, size_t len, char *out);
