// Command substitution without a subshell: an in-process applet run in
// the shell itself with its output captured.
#include "shell.h"
#include "xtrace.h"

#include <fcntl.h>

// A word whose expansion can change nothing and fail nowhere: literal
// text, quotes and plain parameters (no operators, substitutions or
// arithmetic), so that expanding it in the shell is what a subshell's
// expansion would have been.
static bool is_plain_word(union node *w)
{
	if (w->word.cmdsubs)
		return false;
	for (const unsigned char *p = (const unsigned char *)w->word.text; *p; ++p) {
		switch (*p) {
		case MARK_ESCAPED:
			if (p[1])
				++p;
			break;
		case MARK_PARAM:
			if ((p[1] & PARAM_TYPE_MASK) != PARAM_PLAIN)
				return false;
			p = (const unsigned char *)strchr((const char *)p + 2, '=');
			break;
		case MARK_PARAM_END:
		case MARK_CMDSUB:
		case MARK_CMDSUB_QUOTED:
		case MARK_ARITH:
		case MARK_ARITH_END:
			return false;
		}
	}
	return true;
}

// Command substitution without a subshell: when tree is one simple
// command of plain words, without assignments or redirections, that runs
// an in-process applet, run it here with its standard output collected
// in *text (heap, *len bytes) and descriptor 1 a pipe, as in a subshell.
// cmdsub_status is its status; nothing else of the shell changes, the
// command table included. False, with nothing done, when it needs the
// subshell after all.
bool capture_inprocess(union node *tree, char **text, size_t *len)
{
	if (tree->type != NODE_SIMPLE || tree->simple.assigns || tree->simple.redirs || !tree->simple.args ||
	    opt_nounset == 1)
		return false;
	for (union node *w = tree->simple.args; w; w = w->word.next)
		if (!is_plain_word(w))
			return false;
	const char *path = path_value();
	if (strchr(path, '%'))
		return false;
	arena_mark mark;
	arena_set_mark(&mark);
	field_collector args = {nullptr, &args.head};
	expand_args(tree->simple.args, &args, XF_FIELDS | XF_TILDE);
	int argc;
	char **argv = fields_to_vector(&args, &argc);
	char *no_assigns = nullptr;
	command_found found;
	const zl_applet *applet = nullptr;
	char **env = nullptr;
	if (argc) {
		search_command(argv[0], &found, SEARCH_NO_RECORD, path);
		if (found.cmd_type == FOUND_PROGRAM)
			applet = inprocess_target(argv, &no_assigns, path, found.param.index, &env);
	}
	int pip[2];
	FILE *capture = applet ? open_memstream(text, len) : nullptr;
	if (!capture || pipe(pip) < 0) {
		if (capture) {
			fclose(capture);
			free(*text);
		}
		arena_pop_mark(&mark);
		return false;
	}
	if (opt_xtrace == 1) {
		// A subshell traces on its own descriptor 2.
		int outer_err_fd = saved_err_fd;
		saved_err_fd = 2;
		trace_command(&no_assigns, argv);
		saved_err_fd = outer_err_fd;
	}
	int saved_out = fcntl(1, F_DUPFD_CLOEXEC, 10);
	dup2(pip[1], 1);
	close(pip[1]);
	close(pip[0]);
	FILE *real_stdout = stdout;
	stdout = capture;
	int saved_status = last_status;
	cmdsub_status = run_inprocess(applet, argc, argv, env, 0);
	last_status = saved_status;
	stdout = real_stdout;
	fclose(capture);
	if (saved_out >= 0) {
		dup2(saved_out, 1);
		close(saved_out);
	} else {
		close(1);
	}
	arena_pop_mark(&mark);
	return true;
}
