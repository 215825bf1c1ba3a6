// Runs shell front-end code in a test: a catching point, standard error
// captured into a string, and the shell's state reset afterwards.
#pragma once

#include <string>

#include "cmdshell/shell.h"

namespace shell_test {

// Runs fn under a catching point. Returns the captured standard error
// (empty when nothing was printed) and sets raised when fn raised.
template <class Fn> std::string run_caught(Fn fn, bool *raised)
{
	static std::string err;
	fflush(stderr);
	FILE *tmp = tmpfile();
	int saved_err = dup(2);
	dup2(fileno(tmp), 2);
	static arena_mark mark;
	arena_set_mark(&mark);
	static catch_frame frame;
	catch_frame *outer = catch_point;
	catch_point = &frame;
	*raised = false;
	if (sigsetjmp(frame.env, 0)) {
		*raised = true;
		int_defer_depth = 0;
	} else {
		fn();
	}
	catch_point = outer;
	pop_all_inputs();
	reset_parser();
	arena_pop_mark(&mark);
	fflush(stderr);
	dup2(saved_err, 2);
	close(saved_err);
	err.clear();
	rewind(tmp);
	int c;
	while ((c = getc(tmp)) != EOF)
		err += (char)c;
	fclose(tmp);
	return err;
}

} // namespace shell_test
