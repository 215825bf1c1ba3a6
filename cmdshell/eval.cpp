// Evaluation of command trees.
#include "shell.h"
#include "xtrace.h"

#include <sys/wait.h>

// Walks a command tree and carries it out, leaving the result in last_status. run_tree picks the
// routine for a node, and loops, cases, pipelines and functions call back into it for their parts.
// EVAL_TESTED keeps a failure from triggering errexit, and EVAL_EXIT_AFTER makes run_tree end the
// process once the node is done. A loop or function exit in progress is held in pending_skip,
// which is tested before further commands run. Builtins and functions run under a catch frame of
// their own, so that shared state is put back before an exception is passed on or absorbed.
int pending_skip;
int unwind_count;
int loop_depth;
int function_depth;

static void run_loop(union node *n, int flags);
static void run_for(union node *n, int flags);
static void run_case(union node *n, int flags);
static void run_subshell(union node *n, int flags);
static void run_pipeline(union node *n, int flags);
static void run_simple(union node *n, int flags);
static int call_function(shell_function *func, int argc, char **argv, int flags);

enum { MAX_FUNCTION_DEPTH = 1000 };

// A null tree leaves last_status alone but still reaches the trap and exit checks, so a child
// given an empty body ends as it should.
void run_tree(union node *n, int flags)
{
	// Set for simple commands, pipelines and subshells; other compound commands leave the errexit
	// decision to the commands inside them.
	bool errexit_applies = false;
	if (!n)
		goto done;
	switch (n->type) {
	case NODE_NOT:
		// EVAL_EXIT_AFTER is dropped here, or the process would end before the status is inverted.
		// Status 3 becomes 0, and 0 becomes 1.
		run_tree(n->not_.negated, EVAL_TESTED);
		last_status = !last_status;
		break;
	case NODE_REDIRECTED: {
		expand_redir_targets(n->redirected.redirs);
		int status = apply_redirs_caught(n->redirected.redirs, REDIR_SAVE);
		if (!status) {
			// EVAL_EXIT_AFTER is held back so that control returns for undo_redirs; the exit then
			// happens at the end of this call.
			run_tree(n->redirected.inner, flags & EVAL_TESTED);
			status = last_status;
		}
		undo_redirs(0);
		last_status = status;
		break;
	}
	case NODE_SIMPLE:
		run_simple(n, flags);
		errexit_applies = true;
		break;
	case NODE_PIPELINE:
		run_pipeline(n, flags);
		errexit_applies = true;
		break;
	case NODE_FOR:
		run_for(n, flags);
		break;
	case NODE_WHILE:
	case NODE_UNTIL:
		run_loop(n, flags);
		break;
	case NODE_SUBSHELL:
	case NODE_BACKGROUND:
		run_subshell(n, flags);
		// A failing subshell ends the shell under errexit like a command.
		errexit_applies = n->type == NODE_SUBSHELL;
		break;
	case NODE_CASE:
		run_case(n, flags);
		break;
	case NODE_AND_IF:
	case NODE_OR_IF:
	case NODE_SEQUENCE:
		// The left side of && and || counts as tested: in "false && x" under errexit the status is
		// 1, yet the shell goes on. No left side gets EVAL_EXIT_AFTER, because the right one may
		// still have to run.
		run_tree(n->binary.left, n->type == NODE_SEQUENCE ? flags & EVAL_TESTED : EVAL_TESTED);
		if ((n->type == NODE_AND_IF && last_status) || (n->type == NODE_OR_IF && !last_status))
			break;
		if (!pending_skip) {
			run_tree(n->binary.right, flags);
			// The nested call had the same flags and has already run the traps and the exit check.
			return;
		}
		break;
	case NODE_IF:
		run_tree(n->if_.test, EVAL_TESTED);
		if (pending_skip)
			break;
		if (!last_status) {
			run_tree(n->if_.then_part, flags);
			return;
		}
		if (n->if_.else_part) {
			run_tree(n->if_.else_part, flags);
			return;
		}
		// An if whose test failed and that has no else part succeeds; the status of the test must
		// not leak out.
		last_status = 0;
		break;
	case NODE_FUNCTION_DEF:
		define_function(n->word.text, n->word.next);
		last_status = 0;
		break;
	}
done:
	if (signals_pending)
		run_traps();
	if ((flags & EVAL_EXIT_AFTER) ||
	    (errexit_applies && opt_errexit == 1 && !(flags & EVAL_TESTED) && last_status))
		throw_exception(EXC_EXIT);
}

// Counts one loop level off a pending break or continue. With "continue 2" the inner loop brings
// unwind_count to 1 and is left with the skip still pending; the outer one brings it to 0, clears
// the skip and goes on. A pending return is not counted and leaves each loop it meets.
static int handle_skip(void)
{
	// 0: go on with the loop, 1: leave it.
	if (pending_skip == UNWIND_CONTINUE && --unwind_count <= 0) {
		pending_skip = 0;
		return 0;
	}
	if (pending_skip == UNWIND_BREAK && --unwind_count <= 0) {
		pending_skip = 0;
		return 1;
	}
	return 1;
}

static void run_loop(union node *n, int flags)
{
	++loop_depth;
	int status = 0;
	// With EVAL_EXIT_AFTER passed on, the process would end after the first pass of the body.
	flags &= EVAL_TESTED;
	for (;;) {
		run_tree(n->binary.left, EVAL_TESTED);
		if (pending_skip) {
			if (handle_skip())
				break;
			continue;
		}
		if (n->type == NODE_WHILE ? last_status != 0 : last_status == 0)
			break;
		run_tree(n->binary.right, flags);
		// The loop reports its last body run, not the test that ended it, and 0 if the body never
		// ran.
		status = last_status;
		if (pending_skip && handle_skip())
			break;
	}
	--loop_depth;
	last_status = status;
}

static void run_for(union node *n, int flags)
{
	arena_mark mark;
	arena_set_mark(&mark);
	field_collector list = {nullptr, &list.head};
	// All words are expanded before the first pass, so assignments in the body cannot change the
	// list being walked.
	for (union node *w = n->for_.args; w && !pending_skip; w = w->word.next)
		expand_word(w, &list, XF_FIELDS | XF_TILDE);
	last_status = 0;
	++loop_depth;
	flags &= EVAL_TESTED;
	for (field_list *f = list.head; f; f = f->next) {
		set_var(n->for_.var, f->text, 0);
		run_tree(n->for_.body, flags);
		if (pending_skip && handle_skip())
			break;
	}
	--loop_depth;
	// The field list is in use until the last pass, so the mark can be popped only after the loop.
	arena_pop_mark(&mark);
}

static void run_case(union node *n, int flags)
{
	arena_mark mark;
	arena_set_mark(&mark);
	field_collector subject = {nullptr, &subject.head};
	// Without XF_FIELDS the subject is not split. Its first field is read below without a null
	// check, so the expansion must produce one.
	expand_word(n->case_.expr, &subject, XF_TILDE);
	// Stays the result when no pattern matches or the matching body is empty.
	last_status = 0;
	for (union node *item = n->case_.cases; item && !pending_skip; item = item->case_item.next) {
		for (union node *pat = item->case_item.pattern; pat; pat = pat->word.next) {
			if (case_match(pat, subject.head->text)) {
				if (!pending_skip)
					run_tree(item->case_item.body, flags);
				goto out;
			}
		}
	}
out:
	arena_pop_mark(&mark);
}

static void run_subshell(union node *n, int flags)
{
	bool background = n->type == NODE_BACKGROUND;
	expand_redir_targets(n->redirected.redirs);
	// A process that would end after this subshell can become the subshell itself and save a fork.
	// An exit trap rules that out, since it belongs to the parent shell. Nothing comes back here
	// to undo the redirections, so they are applied without saving.
	if (!background && (flags & EVAL_EXIT_AFTER) && !trap_action[0]) {
		apply_redirs(n->redirected.redirs, 0);
		run_tree(n->redirected.inner, flags);
		return;
	}
	defer_interrupts();
	job_record *job = new_job(1);
	if (spawn_shell(job, n->redirected.inner, background ? SPAWN_BG : SPAWN_FG) == 0) {
		// The child inherits the deferral begun before the fork and has to end it itself.
		force_allow_interrupts();
		// Makes run_tree raise EXC_EXIT, so the child never gets to the parent's await_job below.
		flags |= EVAL_EXIT_AFTER;
		if (background)
			flags &= ~EVAL_TESTED;
		apply_redirs(n->redirected.redirs, 0);
		run_tree(n->redirected.inner, flags);
	}
	int status = background ? 0 : await_job(job);
	allow_interrupts();
	last_status = status;
}

// Starts one process per command, all in one job. For "a | b | c" two pipes are made; prev carries
// the read end of one pipe over to the command started next. The last command has no pipe of its
// own, so pip stays at -1.
static void run_pipeline(union node *n, int flags)
{
	int count = 0;
	for (node_list *l = n->pipeline.commands; l; l = l->next)
		++count;
	flags |= EVAL_EXIT_AFTER;
	defer_interrupts();
	job_record *job = new_job(count);
	int prev = -1;
	for (node_list *l = n->pipeline.commands; l; l = l->next) {
		union node *cmd = l->node;
		// The result is thrown away: the point is to fill the command table in the parent, since
		// what a child records is lost when it ends.
		if (cmd->type == NODE_SIMPLE && cmd->simple.args && is_valid_name(cmd->simple.args->word.text)) {
			command_found found;
			search_command(cmd->simple.args->word.text, &found, 0, path_value());
		}
		int pip[2] = {-1, -1};
		if (l->next && pipe(pip) < 0) {
			if (prev >= 0)
				close(prev);
			shell_error("Pipe call failed");
		}
		if (spawn_shell(job, cmd, n->pipeline.background ? SPAWN_BG : SPAWN_FG) == 0) {
			force_allow_interrupts();
			// The read end belongs to the next command. If this child kept it open, it would get
			// no SIGPIPE after that reader had gone.
			if (pip[1] >= 0)
				close(pip[0]);
			if (prev > 0) { // moved only when not already there
				dup2(prev, 0);
				close(prev);
			}
			if (pip[1] >= 0 && pip[1] != 1) {
				dup2(pip[1], 1);
				close(pip[1]);
			}
			run_tree(cmd, flags);
		}
		// The parent must close its copies, or a reader would wait forever for end of file.
		if (prev >= 0)
			close(prev);
		if (pip[1] >= 0)
			close(pip[1]);
		prev = pip[0];
	}
	if (!n->pipeline.background)
		last_status = await_job(job);
	else
		last_status = 0;
	allow_interrupts();
}

// --------------------------------------------------------- simple commands

static int no_command_builtin(int, char **)
{
	// Gives "x=$(false)" the status of its substitution; run_simple clears cmdsub_status first, so
	// a plain "x=1" yields 0.
	return cmdsub_status;
}
static const builtin_entry no_command = {"0", no_command_builtin};

void trace_command(char **assigns, char **argv)
{
	const char *ps4 = lookup_var("PS4");
	defer_interrupts();
	fflush(stdout);
	// The trace goes to the stderr from before the command's own redirections. The descriptor is
	// duplicated so that fclose below closes just the copy.
	FILE *out = saved_err_fd == 2 ? stderr : fdopen(dup(saved_err_fd), "w");
	if (out) {
		fprintf(out, "%s", ps4 ? ps4 : "");
		bool first = true;
		for (char **p = assigns; *p; ++p, first = false)
			fprintf(out, first ? "%s" : " %s", *p);
		for (char **p = argv; *p; ++p, first = false)
			fprintf(out, first ? "%s" : " %s", *p);
		fputc('\n', out);
		if (out == stderr)
			fflush(out);
		else
			fclose(out);
	}
	allow_interrupts();
}

// Expands words, redirections and assignments in that order, then looks the name up and runs it.
// The exits through finish undo the redirections and release the arena; exceptions leave directly.
static void run_simple(union node *cmd, int flags)
{
	arena_mark mark;
	arena_set_mark(&mark);
	cmdsub_status = 0;
	field_collector args = {nullptr, &args.head};
	expand_args(cmd->simple.args, &args, XF_FIELDS | XF_TILDE);
	int argc;
	char **argv = fields_to_vector(&args, &argc);
	const char *remember_last = nullptr;
	if (opt_interactive == 1 && !function_depth && argc)
		remember_last = argv[argc - 1];
	saved_err_fd = 2;
	expand_redir_targets(cmd->simple.redirs);
	// A failure is only noted here, because its effect depends on the kind of command: a special
	// builtin raises an error, anything else just gets the status.
	int redir_status = apply_redirs_caught(cmd->simple.redirs, REDIR_SAVE | REDIR_RECORD_ERR);
	field_collector assigns = {nullptr, &assigns.head};
	const char *path = path_value();
	for (union node *a = cmd->simple.assigns; a; a = a->word.next)
		expand_word(a, &assigns, XF_ASSIGN_TILDE);
	int assign_count;
	char **assign_v = fields_to_vector(&assigns, &assign_count);
	// A PATH assignment in front of the command already governs its own lookup; the last one wins.
	for (char **a = assign_v; *a; ++a)
		if (!strncmp(*a, "PATH=", 5))
			path = *a + 5;
	if (opt_xtrace == 1)
		trace_command(assign_v, argv);
	command_found found;
	found.cmd_type = FOUND_BUILTIN;
	found.param.builtin = &no_command;
	bool special = false, is_exec = false;
	int status = 0;
	if (argc) {
		search_command(argv[0], &found, SEARCH_REPORT, path);
		if (found.cmd_type == FOUND_NONE) {
			status = 127;
			flush_all();
			goto finish;
		}
		if (found.cmd_type == FOUND_BUILTIN) {
			special = builtin_class(found.param.builtin) & BUILTIN_SPECIAL;
			is_exec = !strcmp(found.param.builtin->name + 1, "exec");
		}
	}
	if (redir_status) {
		if (special)
			throw_exception(EXC_ERROR);
		status = redir_status;
		goto finish;
	}
	if (found.cmd_type == FOUND_PROGRAM) {
		char **env;
		if (const zl_applet *applet = inprocess_target(argv, assign_v, path, found.param.index, &env)) {
			status = run_inprocess(applet, argc, argv, env, flags);
			goto finish;
		}
		if ((!(flags & EVAL_EXIT_AFTER) || trap_action[0]) && assigns_accepted(assign_v)) {
			// The child would only set the assignments and execute.
			defer_interrupts();
			job_record *job = new_job(1);
			spawn_program(job, cmd, argv, collect_program_env(assign_v), path, found.param.index);
			status = last_status = await_job(job);
			allow_interrupts();
			goto finish;
		}
		// Reached when the assignments were not accepted for a direct spawn. The parent waits and
		// leaves, while the child falls through to exec_program. With EVAL_EXIT_AFTER and no exit
		// trap there is no fork, and this process is replaced.
		if (!(flags & EVAL_EXIT_AFTER) || trap_action[0]) {
			defer_interrupts();
			job_record *job = new_job(1);
			if (spawn_shell(job, cmd, SPAWN_FG) != 0) {
				// $? is set before a pending interrupt is taken.
				status = last_status = await_job(job);
				allow_interrupts();
				goto finish;
			}
			force_allow_interrupts();
		}
		for (char **a = assign_v; *a; ++a)
			set_var_text(*a, VAR_EXPORTED | VAR_ARENA_TEXT);
		exec_program(argv, path, found.param.index);
	}
	if (found.cmd_type == FOUND_BUILTIN) {
		const builtin_entry *b = found.param.builtin;
		builtin_env = assign_v;
		// Assignments without a command, or before a special builtin, are stored like ordinary
		// ones; exec with arguments exports them to the new program.
		int var_flags = special || b == &no_command ? 0 : VAR_NOSTORE;
		if (is_exec && argc > 1)
			var_flags = VAR_EXPORTED;
		for (char **a = assign_v; *a; ++a)
			set_var_text(*a, var_flags);
		int raised = call_builtin(b, argc, argv);
		builtin_env = nullptr;
		if (raised) {
			// An interrupt gives 128 + 2 = 130, a pending signal 15 gives 143, and an ordinary
			// error 2.
			int kind = exception_kind;
			if (kind == EXC_EXIT)
				throw_exception(EXC_EXIT);
			if (kind == EXC_INTERRUPT)
				last_status = 128 + SIGINT;
			else if (kind == EXC_SIGNAL)
				last_status = signals_pending ? 128 + signals_pending : 2;
			else
				last_status = 2;
			if (kind == EXC_INTERRUPT || special)
				throw_exception(kind);
			// Here the error of a regular builtin is absorbed. throw_exception raised the deferral
			// depth, which would otherwise hold back interrupts from now on.
			force_allow_interrupts();
		}
		status = last_status;
	} else if (found.cmd_type == FOUND_FUNCTION) {
		for (char **a = assign_v; *a; ++a)
			set_var_text(*a, 0);
		status = call_function(found.param.func, argc, argv, flags);
	}
finish:
	undo_redirs(is_exec); // exec's own redirections stay
	saved_err_fd = 2;
	last_status = status;
	if (remember_last)
		set_var("_", remember_last, 0);
	arena_pop_mark(&mark);
}

// Runs body(arg) under a catch frame of its own; reports whether it
// ended by an exception. The outer catch frame is in place again either way.
static int run_caught(void (*body)(void *), void *arg)
{
	catch_frame frame;
	// Volatile, because ordinary locals changed after sigsetjmp have no reliable value once
	// siglongjmp returns here.
	catch_frame *volatile outer = catch_point;
	int volatile raised = 0;
	if (sigsetjmp(frame.env, 0)) {
		raised = 1;
	} else {
		catch_point = &frame;
		body(arg);
	}
	// frame dies with this call, so catch_point must not go on pointing at it.
	catch_point = outer;
	return raised;
}

namespace {
struct builtin_call {
	const builtin_entry *builtin;
	int argc;
	char **argv;
};
}

static void builtin_body(void *arg)
{
	builtin_call *call = (builtin_call *)arg;
	char **argv = call->argv;
	if (argv[0])
		diag_name = argv[0];
	// The argument and option state is global, so it is reset for each builtin.
	arg_cursor = argv + 1;
	option_arg = nullptr;
	option_word_rest = nullptr;
	int result = call->builtin->entry(call->argc, argv);
	flush_all();
	// A write error on stdout turns a status of 0 into 1.
	last_status = result | (ferror(stdout) ? 1 : 0);
}

// Runs a builtin; reports whether it ended by an exception.
int call_builtin(const builtin_entry *b, int argc, char **argv)
{
	const char *saved_name = diag_name;
	builtin_call call = {b, argc, argv};
	int raised = run_caught(builtin_body, &call);
	flush_all();
	diag_name = saved_name;
	wait_interruptible = 0;
	return raised;
}

// ------------------------------------------------------------ functions

void release_function(shell_function *func)
{
	// The count is one less than the number of holders. A function in the table has 0 and a
	// running one 1; if it redefines itself it drops to 0, and the end of the call brings -1 and
	// frees it.
	if (--func->refcount < 0)
		free(func);
}

namespace {
struct function_call {
	shell_function *func;
	int argc;
	char **argv;
	int flags;
};
}

static void function_body(void *arg)
{
	function_call *call = (function_call *)arg;
	defer_interrupts();
	local_vars = nullptr;
	// The vector points into the caller's argv, so free_params must not release it.
	positional_params.owned = false;
	++call->func->refcount;
	allow_interrupts();
	positional_params.count = call->argc - 1;
	positional_params.vector = call->argv + 1;
	// Unbounded recursion would run off the process stack; stop it as
	// an error long before that, as the parser does for deep nesting.
	if (++function_depth > MAX_FUNCTION_DEPTH)
		shell_error("function nesting too deep");
	shell_function *func = call->func;
	// A negative body type marks an empty function. EVAL_EXIT_AFTER is withheld so that
	// call_function can restore its caller's state first.
	run_tree(func->body.type < 0 ? nullptr : &func->body, call->flags & EVAL_TESTED);
}

static int call_function(shell_function *func, int argc, char **argv, int flags)
{
	param_set saved_params = positional_params;
	local_var *saved_locals = local_vars;
	function_call call = {func, argc, argv, flags};
	int raised = run_caught(function_body, &call);
	// Balances the increment in function_body, also when the depth limit itself raised the error.
	--function_depth;
	defer_interrupts();
	release_function(func);
	pop_local_vars();
	local_vars = saved_locals;
	free_params(&positional_params);
	positional_params = saved_params;
	allow_interrupts();
	// Jumps directly instead of calling throw_exception: exception_kind is still set and the
	// deferral depth is already raised.
	if (raised)
		siglongjmp(catch_point->env, 1);
	// A return ends at its function; any other pending skip is left for the caller.
	if (pending_skip == UNWIND_RETURN) {
		pending_skip = 0;
		unwind_count = 0;
	}
	return last_status;
}

int run_text(const char *text)
{
	arena_mark mark;
	arena_set_mark(&mark);
	set_string_input(text);
	for (;;) {
		// Parsing goes one command at a time, so a command can take effect before the text after
		// it is read.
		union node *n = parse_command(0);
		if (n == NODE_END_OF_INPUT)
			break;
		run_tree(n, 0);
		if (pending_skip)
			break;
	}
	pop_input();
	arena_pop_mark(&mark);
	return last_status;
}
