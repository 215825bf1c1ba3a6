// The builtins that evaluation itself needs, and the small ones beside them.
#include "shell.h"
#include "builtins.h"

#include <fcntl.h>
#include <sys/stat.h>

// Carries out the builtins that steer the shell itself: loop and function exits, sourced files,
// positional parameters, variables, aliases and traps. Those with letter options pull them through
// next_option, which moves arg_cursor past each option word and keeps the unread letters of the
// current word here, so operands begin at arg_cursor only once it has returned 0. break, continue
// and return jump nowhere: they leave pending_skip and unwind_count for evaluation and return
// normally. exit leaves by an exception instead, and eval and "." feed more text to the evaluator.
const char *option_word_rest;

// Returns the next option letter, or 0 when the options end. A ':' after a letter in optstring
// means it takes an argument, left in option_arg: with "p:r", the words "-rp" "x" give 'r', then
// 'p' with "x", and "-px" finds the same argument in its own word.
int next_option(const char *optstring)
{
	if (!option_word_rest || !*option_word_rest) {
		const char *w = *arg_cursor;
		// A lone "-" is an operand and stays under the cursor, while "--" below is consumed before
		// the options end.
		if (!w || w[0] != '-' || !w[1])
			return 0;
		++arg_cursor;
		if (w[1] == '-' && !w[2])
			return 0;
		option_word_rest = w + 1;
	}
	int c = (unsigned char)*option_word_rest++;
	const char *q = strchr(optstring, c);
	if (!q || c == ':')
		shell_error("Illegal option -%c", c);
	if (q[1] == ':') {
		if (*option_word_rest) {
			option_arg = (char *)option_word_rest;
		} else if (*arg_cursor) {
			option_arg = *arg_cursor++;
		} else {
			// shell_error does not come back, so the reset further down would be skipped and the
			// next call would read through a pointer into this command's words.
			option_word_rest = nullptr;
			shell_error("No arg for -%c option", c);
		}
		option_word_rest = nullptr;
	}
	return c;
}

int colon_builtin(int, char **) { return 0; }
int false_builtin(int, char **) { return 1; }

// Serves continue as well, told apart by the first letter of argv[0].
int break_builtin(int argc, char **argv)
{
	int n = argc > 1 ? parse_number(argv[1]) : 1;
	if (n <= 0)
		shell_error("Illegal number: %s", argv[1]);
	// Asking for too many levels means all of them: "break 5" inside two loops leaves both.
	// Outside any loop n becomes 0 and no unwinding is requested.
	if (n > loop_depth)
		n = loop_depth;
	if (n > 0) {
		pending_skip = argv[0][0] == 'c' ? UNWIND_CONTINUE : UNWIND_BREAK;
		unwind_count = n;
	}
	return 0;
}

int return_builtin(int argc, char **argv)
{
	int status = argc > 1 ? parse_number(argv[1]) : last_status;
	// Outside a function, return ends the file being read; dot_builtin clears UNWIND_FILE so that
	// the unwinding stops there.
	pending_skip = function_depth ? UNWIND_RETURN : UNWIND_FILE;
	unwind_count = 1;
	return status;
}

int exit_builtin(int argc, char **argv)
{
	// When the warning is given, the shell stays alive and the command counts as successful.
	if (warn_stopped_jobs())
		return 0;
	if (argc > 1)
		last_status = parse_number(argv[1]);
	throw_exception(EXC_EXIT);
}

// Joins its arguments with single spaces into one arena text before running it, so a construct may
// be spread over several arguments. Without arguments the previous status stands.
int eval_builtin(int argc, char **argv)
{
	if (argc < 2)
		return last_status;
	char *p = arena_start_text();
	for (int i = 1; i < argc; ++i) {
		if (i > 1)
			p = arena_putc(' ', p);
		p = arena_putstr(argv[i], p);
	}
	char *text = arena_claim_text(p);
	return run_text(text);
}

int exec_builtin(int argc, char **argv)
{
	if (argc < 2)
		return 0;
	// A program that cannot be run leaves an interactive shell as it was.
	const char saved_interactive = opt_interactive, saved_monitor = opt_monitor;
	catch_frame frame;
	catch_frame *volatile outer = catch_point;
	if (sigsetjmp(frame.env, 0)) {
		// The outer handler goes back first, so the rethrow below reaches it and not this frame,
		// which is about to disappear.
		catch_point = outer;
		if (exception_kind == EXC_EXEC_FAILED && saved_interactive == 1) {
			opt_interactive = saved_interactive;
			opt_monitor = saved_monitor;
			options_changed();
		}
		throw_exception(exception_kind);
	}
	catch_point = &frame;
	opt_interactive = 0;
	opt_monitor = 0;
	options_changed();
	exec_program(argv + 1, path_value(), 0);
}

int set_builtin(int argc, char **)
{
	if (argc < 2) {
		print_vars("", 0, VAR_UNSET);
		return 0;
	}
	// Interrupts wait until the options and the parameters have both been changed.
	defer_interrupts();
	parse_options(0);
	options_changed();
	// With no operands left, as after "set -x", the positional parameters are kept.
	if (*arg_cursor)
		set_params(arg_cursor);
	allow_interrupts();
	return 0;
}

int shift_builtin(int argc, char **argv)
{
	int n = argc > 1 ? parse_number(argv[1]) : 1;
	if (n > positional_params.count)
		shell_error("can't shift that many");
	defer_interrupts();
	// Only owned strings are freed; parameters that "." borrowed from its argv are merely dropped
	// from the vector.
	for (int i = 0; i < n; ++i)
		if (positional_params.owned)
			free(positional_params.vector[i]);
	char **v = positional_params.vector;
	int count = positional_params.count - n;
	// The extra pointer is the terminating null: shifting three parameters by one moves two
	// strings and the null.
	memmove(v, v + n, (count + 1) * sizeof(char *));
	positional_params.count = count;
	allow_interrupts();
	return 0;
}

// Serves readonly too, by the first letter of argv[0]; the two differ only in the flag they set.
int export_builtin(int argc, char **argv)
{
	int flag = argv[0][0] == 'r' ? VAR_READONLY : VAR_EXPORTED;
	bool list = argc < 2;
	int c;
	while ((c = next_option("p")))
		list = true;
	if (list && !*arg_cursor) {
		print_vars(argv[0], flag, 0);
		return 0;
	}
	for (char **a = arg_cursor; *a; ++a) {
		char *eq = strchr(*a, '=');
		if (eq) {
			*eq = 0;
			set_var(*a, eq + 1, flag);
			*eq = '=';
		} else {
			// An existing variable just gains the flag and keeps its value; an unknown name is
			// created with no value so that the flag has somewhere to live.
			shell_var *v = find_var(*a);
			if (v)
				v->flags |= flag;
			else
				set_var(*a, nullptr, flag);
		}
	}
	return 0;
}

int unset_builtin(int, char **)
{
	int functions = 0, vars_only = 0, c;
	// Each letter sets both variables, so the last of -f and -v wins.
	while ((c = next_option("fv"))) {
		functions = c == 'f';
		vars_only = c == 'v';
	}
	int status = 0;
	for (char **a = arg_cursor; *a; ++a) {
		// A result of 2 from unset_var lets a plain unset go on to the function of that name;
		// starting at 2 only matters for the -f path, which never calls unset_var.
		int r = 2;
		if (!functions) {
			r = unset_var(*a);
			if (r == 1)
				status = 1;
		}
		if (functions || (r == 2 && !vars_only))
			command_table_unset_function(*a);
	}
	return status;
}

int local_builtin(int argc, char **argv)
{
	for (int i = 1; i < argc; ++i)
		make_local(argv[i]);
	return 0;
}

int let_builtin(int argc, char **argv)
{
	if (argc < 2)
		shell_error("expression expected");
	int64_t v = 0;
	for (int i = 1; i < argc; ++i)
		v = shell_arith(argv[i]);
	// The status is the reverse of the value: "let 0" gives 1 and "let 5" gives 0. Only the last
	// expression counts.
	return v == 0;
}

int alias_builtin(int argc, char **argv)
{
	if (argc < 2) {
		print_all_aliases();
		return 0;
	}
	int status = 0;
	for (int i = 1; i < argc; ++i) {
		char *eq = strchr(argv[i] + 1, '=');
		if (eq) {
			*eq = 0;
			set_alias(argv[i], eq + 1);
			*eq = '=';
		} else if (alias_entry *a = lookup_alias(argv[i], 0)) {
			print_alias(a);
		} else {
			fprintf(stderr, "%s: %s not found\n", "alias", argv[i]);
			status = 1;
		}
	}
	return status;
}

int unalias_builtin(int, char **)
{
	int c;
	while ((c = next_option("a"))) {
		remove_all_aliases();
		return 0;
	}
	int status = 0;
	for (char **a = arg_cursor; *a; ++a)
		if (!remove_alias(*a)) {
			fprintf(stderr, "%s: %s not found\n", "unalias", *a);
			status = 1;
		}
	return status;
}

// Runs a file as a script in this shell; used by "." and PATH "func".
static int source_file(const char *path)
{
	set_input_file(path, 1);
	const char *saved_name = diag_name;
	diag_name = path;
	int saved_interactive = opt_interactive;
	opt_interactive = 0;
	command_loop(0);
	opt_interactive = (char)saved_interactive;
	diag_name = saved_name;
	pop_input();
	return last_status;
}

int read_function_file(const char *path)
{
	return source_file(path);
}

int dot_builtin(int argc, char **argv)
{
	last_status = 0;
	// Assignments written before "." become ordinary shell variables, before the file is looked up
	// or run.
	for (char **a = builtin_env; a && *a; ++a)
		set_var_text(*a, 0);
	if (argc < 2)
		return 0;
	const char *file = argv[1];
	const char *path = file;
	if (!strchr(file, '/')) {
		const char *cursor = path_value();
		char *candidate;
		path = nullptr;
		while ((candidate = next_path_candidate(&cursor, file))) {
			struct stat st;
			if (!path_option && stat(candidate, &st) == 0 && S_ISREG(st.st_mode)) {
				path = candidate;
				break;
			}
		}
		if (!path)
			shell_error("%s: not found", file);
	}
	param_set saved = positional_params;
	if (argc > 2) {
		// These strings belong to argv, so they are marked as not owned to keep shift from freeing
		// them.
		positional_params.owned = false;
		positional_params.vector = argv + 2;
		positional_params.count = argc - 2;
	}
	int status = source_file(path);
	if (argc > 2)
		positional_params = saved;
	if (pending_skip == UNWIND_FILE)
		pending_skip = 0;
	return status;
}

int wait_builtin(int argc, char **argv)
{
	// A trapped signal ends the wait (the status becomes 128 + it).
	wait_interruptible = 1;
	if (argc < 2)
		return wait_all_jobs();
	int status = 0;
	for (int i = 1; i < argc; ++i)
		status = wait_for_job(argv[i]);
	return status;
}

int trap_builtin(int argc, char **argv)
{
	if (argc < 2) {
		for (int i = 0; i < 128; ++i) {
			if (!trap_action[i])
				continue;
			int signo = i;
			const char *name = u_signal_names(nullptr, &signo, 0);
			write_out_format("trap -- %s %s\n", single_quote(trap_action[i]), name ? name : "???");
		}
		return 0;
	}
	// A single argument is a signal to reset, as in "trap INT", not an action; "-" as the action
	// resets as well.
	const char *action = argc == 2 ? nullptr : argv[1];
	char **sigs = argc == 2 ? argv + 1 : argv + 2;
	if (action && action[0] == '-' && !action[1])
		action = nullptr;
	for (; *sigs; ++sigs) {
		int signo;
		if (!u_signal_names(*sigs, &signo, 0) || signo < 0 || signo > 127)
			shell_error("%s: bad trap", *sigs);
		set_trap(signo, action);
	}
	return 0;
}

int true_builtin(int, char **) { return 0; }

