// Starts the awk value layer once for the unit tests and reaches what a
// parsed program text holds.
#pragma once

#include <string>

#include "text/awk/awk.h"

namespace awk_test {

inline void start()
{
	static bool started;
	if (!started) {
		awk::stack_start();
		awk::values_start(nullptr);
		started = true;
	}
}

// Parses "BEGIN { body }" and returns the last statement of its block.
inline awk::Stmt *last_begin(const std::string &body)
{
	start();
	std::string text = "BEGIN { " + body + "\n}";
	awk::parse_source_text(text.data(), "unit");
	awk::Stmt *s = awk::prog.begin;
	while (s->next)
		s = s->next;
	for (s = s->body; s->next;)
		s = s->next;
	return s;
}

} // namespace awk_test
