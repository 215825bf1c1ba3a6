// Shell start-up, options and the read-eval loop.
#include "shell.h"
#include "applets.h"
#include "version.h"
#include "cmdshell/editor/cmdedit.h"

#include <fcntl.h>

// Starts the shell from its arguments and runs commands until end of input or an exit. gsh_main
// settles the options and positional parameters, reads the profiles, runs a command string if
// there is one, and then enters command_loop, which parses and runs one command at a time. Errors
// jump back to top_frame in gsh_main, which clears the half-done state and goes on from the step
// noted in profile_stage, or leaves through exit_shell. The option flags are shared by all these
// steps and must be settled before the profiles run.
char **arg_cursor;
char *option_arg;

static const char *command_string;
static int command_string_given;
static int login_shell;
static int list_options_at_start;
static int profile_stage; // 0 before the profiles, then 1 to 4
static catch_frame top_frame;
static arena_mark top_mark;

static void list_options(void)
{
	write_out_text("Current option settings\n");
	for (int i = 0; i < OPTION_COUNT; ++i)
		write_out_format("%-16s%s\n", option_names[i] + 1, shell_options[i] == 1 ? "on" : "off");
}

static void set_option_by_letter(int c, int value)
{
	for (int i = 0; i < OPTION_COUNT; ++i)
		if (option_names[i][0] == c) {
			shell_options[i] = (char)value;
			return;
		}
	shell_error("Illegal option -%c", c);
}

static void set_option_by_name(const char *name, int value)
{
	for (int i = 0; i < OPTION_COUNT; ++i)
		if (!strcmp(option_names[i] + 1, name)) {
			shell_options[i] = (char)value;
			return;
		}
	shell_error("Illegal option -o %s", name);
}

// Stops with arg_cursor on the first argument that is not an option. "-" sets and "+" clears, so
// "-x +v file" gives 1 for x, 0 for v and leaves "file".
void parse_options(int cmdline)
{
	const char *p;
	while ((p = *arg_cursor) != nullptr) {
		int sign = *p;
		if (sign != '-' && sign != '+')
			break;
		++arg_cursor;
		int value = sign == '-';
		if (sign == '-' && (!p[1] || (p[1] == '-' && !p[2]))) {
			if (!cmdline) {
				// Outside start-up, a lone "-" turns tracing off, and "--" with nothing after it
				// empties the positional parameters.
				if (!p[1]) {
					opt_xtrace = 0;
					opt_verbose = 0;
				} else if (!*arg_cursor) {
					static char *none[] = {nullptr};
					set_params(none);
				}
			}
			break;
		}
		for (++p; *p; ++p) {
			int c = *p;
			if (c == 'c' && cmdline) {
				command_string_given = 1;
			} else if (c == 'o') {
				// The name is the next argument, so letters after the "o" are still read as
				// options of their own.
				const char *name = *arg_cursor;
				if (name)
					++arg_cursor;
				if (!name) {
					// At start-up the list waits until the options are settled.
					if (cmdline)
						list_options_at_start = 1;
					else
						list_options();
				} else {
					set_option_by_name(name, value);
				}
			} else if (c == '-' && cmdline && sign == '-') {
				if (!strcmp(p + 1, "login"))
					login_shell = 1;
				break;
			} else {
				set_option_by_letter(c, value);
			}
		}
	}
}

void set_interactive(int on)
{
	static int previous = -1;
	static int banner_shown;
	if (on == previous)
		return;
	previous = on;
	set_signal_mode(SIGINT);
	set_signal_mode(SIGQUIT);
	set_signal_mode(SIGTERM);
	if (on && !banner_shown) {
		banner_shown = 1;
		write_out_text("\n\nZelkova v1.00 (" ZL_BUILD_STAMP ") Built-in shell (gsh)\n"
			       "Enter 'help' for a list of built-in commands.\n\n");
		flush_all();
	}
}

void options_changed(void)
{
	set_interactive(opt_interactive == 1);
	set_job_control(opt_monitor == 1);
}

static void read_profile(const char *name)
{
	int fd = open(name, O_RDONLY);
	if (fd < 0)
		return;
	set_input_fd(move_fd_above_nine(fd), 1);
	int xtrace = opt_xtrace, verbose = opt_verbose;
	if (opt_quietprofile == 1)
		opt_xtrace = opt_verbose = 0;
	command_loop(0);
	if (opt_quietprofile == 1) {
		if (xtrace == 1)
			opt_xtrace = 1;
		if (verbose == 1)
			opt_verbose = 1;
	}
	pop_input();
}

void command_loop(int top)
{
	int eofs = 0;
	for (;;) {
		arena_mark mark;
		// The tree and strings of a turn go when this mark is popped, so no arena pointer may be
		// kept from one command to the next.
		arena_set_mark(&mark);
		if (signals_pending)
			run_traps();
		if (job_control_on)
			print_jobs(stderr, LIST_CHANGED);
		union node *n = parse_command(opt_interactive == 1 && top);
		if (n == NODE_END_OF_INPUT) {
			arena_pop_mark(&mark);
			// A nested loop ends at its first end of input. The top one puts up with 50 in a row,
			// even with stopped jobs or ignoreeof, and ends at the next.
			if (!top || eofs >= 50)
				return;
			++eofs;
			if (warn_stopped_jobs())
				continue;
			if (opt_ignoreeof != 1)
				return;
			write_err_text("\nUse \"exit\" to leave shell.\n");
			continue;
		}
		if (n && opt_noexec != 1) {
			job_warning = job_warning == 2 ? 1 : 0;
			eofs = 0;
			run_tree(n, 0);
		}
		arena_pop_mark(&mark);
		if (pending_skip) {
			pending_skip = 0;
			return;
		}
	}
}

// The trap runs at most once, as its action is cleared first. The exit status is the one from
// before the trap, unless a jump out of the trap lands here, which takes last_status instead.
// Frame and status are static so that they hold their values across that jump.
void exit_shell(void)
{
	static catch_frame frame;
	static int status;
	status = last_status;
	if (sigsetjmp(frame.env, 0)) {
		status = last_status;
	} else {
		catch_point = &frame;
		char *trap = trap_action[0];
		if (trap && *trap) {
			trap_action[0] = nullptr;
			run_text(trap);
		}
	}
	flush_all();
	set_job_control(0);
	if (opt_interactive == 1 && is_root_shell) {
		const char *histfile = lookup_var("HISTFILE");
		if (histfile)
			save_history(histfile);
	}
	_exit(status);
}

static void reset_after_error(void)
{
	pending_skip = 0;
	loop_depth = 0;
	function_depth = 0;
	unwind_count = 0;
	pop_all_inputs();
	reset_input();
	reset_parser();
	drop_redir_saves(0);
	builtin_env = nullptr;
	heredoc_sink_fd = -1;
}

int gsh_main(int argc, char **argv)
{
	(void)argc;
	static char **args;
	args = argv;
	if (sigsetjmp(top_frame.env, 0)) {
		int kind = exception_kind;
		catch_point = &top_frame;
		reset_after_error();
		if (kind == EXC_ERROR)
			last_status = 2;
		else if (kind == EXC_EXEC_FAILED)
			last_status = exec_failure_status;
		// Recovery is for an interactive root shell that is past its option parsing; in the other
		// cases the jump ends the shell.
		if (kind == EXC_EXIT || profile_stage == 0 || opt_interactive != 1 || !is_root_shell)
			exit_shell();
		if (kind == EXC_INTERRUPT)
			write_out_char('\n', stderr);
		// This also drops the marks of abandoned command loops, whose stack frames are gone.
		arena_pop_mark(&top_mark);
		force_allow_interrupts();
		// The stage names the step to go on with: an error in /etc/profile (1) still lets .profile
		// run, and one in .profile (2) goes on to the ENV file.
		switch (profile_stage) {
		case 1: goto dot_profile;
		case 2: goto env_file;
		case 3: goto command_string_step;
		default: goto main_loop;
		}
	}
	catch_point = &top_frame;
	shell_pid = getpid();
	is_root_shell = 1;
	signal(SIGCHLD, SIG_DFL);
	init_vars(environ);
	update_pwd(nullptr, 0);
	arena_set_mark(&top_mark);
	dollar_zero = args[0];
	// 2 means not set, which lets the defaults below tell an option turned off with "+" (0) from
	// one not mentioned.
	memset(shell_options, 2, sizeof(shell_options));
	arg_cursor = args + 1;
	parse_options(1);
	if (!*arg_cursor) {
		if (command_string_given)
			shell_error("-c requires an argument");
		opt_stdin = 1;
	}
	if (opt_interactive == 2 && opt_stdin == 1 && isatty(0) && isatty(1))
		opt_interactive = 1;
	// Has to come after interactive is decided and before the remaining 2s become 0.
	if (opt_monitor == 2)
		opt_monitor = opt_interactive;
	for (char &o : shell_options)
		if (o == 2)
			o = 0;
	if (list_options_at_start)
		list_options();
	if (command_string_given) {
		command_string = *arg_cursor++;
		// With -c "cmd" a b, a becomes $0 and b the first parameter.
		if (*arg_cursor) {
			dollar_zero = diag_name = *arg_cursor++;
		}
	} else if (opt_stdin != 1) {
		const char *script = *arg_cursor++;
		set_input_file(script, 0);
		dollar_zero = diag_name = script;
	}
	positional_params.vector = arg_cursor;
	positional_params.owned = false;
	positional_params.count = 0;
	while (arg_cursor[positional_params.count])
		++positional_params.count;
	options_changed();
	if (opt_interactive == 1 && !lookup_var("HISTFILE")) {
		const char *home = lookup_var("HOME");
		if (home) {
			char *path = concat_path_file(home, ".gsh_history");
			set_var("HISTFILE", path, 0);
			free(path);
		}
	}
	if (args[0][0] == '-' || login_shell) {
		profile_stage = 1;
		read_profile("/etc/profile");
	dot_profile:
		profile_stage = 2;
		read_profile(".profile");
	}
env_file:
	profile_stage = 3;
	if (opt_interactive == 1) {
		const char *env = lookup_var("ENV");
		if (env && *env)
			read_profile(env);
	}
command_string_step:
	profile_stage = 4;
	if (command_string) {
		const char *text = command_string;
		command_string = nullptr;
		note_command_string(1);
		set_signal_mode(SIGINT);
		run_text(text);
		note_command_string(0);
		if (opt_stdin != 1)
			exit_shell();
	}
	if (opt_interactive == 1) {
		const char *histfile = lookup_var("HISTFILE");
		if (histfile)
			load_history(histfile);
	}
main_loop:
	profile_stage = 4;
	command_loop(1);
	exit_shell();
}
