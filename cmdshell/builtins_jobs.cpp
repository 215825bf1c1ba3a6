// jobs, fg, bg and kill.
#include "shell.h"
#include "builtins.h"

#include <sys/wait.h>

int jobs_builtin(int, char **)
{
	int mode = 0, c;
	while ((c = next_option("lp")))
		mode = c == 'l' ? LIST_PID : LIST_PGID;
	if (!*arg_cursor) {
		print_jobs(stdout, mode);
		return 0;
	}
	for (char **a = arg_cursor; *a; ++a)
		print_job(stdout, resolve_job(*a, 0), mode);
	fflush(stdout);
	return 0;
}

// fg and bg: restart each job named (the current one by default), in the
// foreground or in the background.
int fg_builtin(int, char **argv)
{
	bool background = argv[0][0] == 'b';
	next_option("");
	char **a = arg_cursor;
	int status = 0;
	do {
		job_record *job = resolve_job(*a ? *a : "%", 1);
		if (background) {
			move_job_to_running(job);
			write_out_format("[%d] ", job_number(job));
		}
		write_out_text(job->proc_list[0].cmd);
		print_pipeline(job, stdout);
		write_out_char('\n', stdout);
		flush_all(); // the job may write to the same terminal at once
		status = resume_job(job, background ? SPAWN_BG : SPAWN_FG);
	} while (*a && *++a);
	return background ? 0 : status;
}

static void kill_usage(void)
{
	shell_error("Usage: kill [-s sigspec | -signum | -sigspec] [pid | job]... or\n"
		    "kill -l [exitstatus]");
}

// kill -l [n]: every signal name, or the name of signal n (an exit status
// above 128 stands for the signal 128 below it), or the number of name n.
static int list_signals(const char *arg)
{
	char buf[16];
	int signo;
	if (!arg) {
		for (int i = 1; i < 128; ++i) {
			format_into(buf, sizeof(buf), "%d", i);
			const char *name = u_signal_names(buf, &signo, 1);
			if (name)
				write_out_format("%s\n", name);
		}
		return 0;
	}
	const char *text = arg;
	if (is_number(arg) && strlen(arg) < 10 && atoi(arg) > 128) {
		format_into(buf, sizeof(buf), "%d", atoi(arg) - 128);
		text = buf;
	}
	const char *name = u_signal_names(text, &signo, -1);
	if (!name)
		shell_error("invalid signal number or exit status: %s", arg);
	write_out_format("%s\n", name);
	return 0;
}

// A job under job control has a process group of its own; any other job
// shares the shell's group, so each of its live processes gets the signal.
static int kill_job(job_record *job, int signo)
{
	if (job->flags & JOB_CONTROLLED)
		return killpg(job->proc_list[0].pid, signo);
	int result = 0;
	for (int i = 0; i < job->proc_count; ++i) {
		int st = job->proc_list[i].status;
		if ((st == -1 || WIFSTOPPED(st)) && kill(job->proc_list[i].pid, signo) < 0)
			result = -1;
	}
	return result;
}

int kill_builtin(int argc, char **argv)
{
	if (argc < 2)
		kill_usage();
	int signo = -1;
	bool list = false;
	if (argv[1][0] == '-' && u_signal_names(argv[1] + 1, &signo, 1)) {
		++arg_cursor;
	} else {
		int c;
		while ((c = next_option("ls:"))) {
			if (c == 'l') {
				list = true;
			} else if (!u_signal_names(option_arg, &signo, 1)) {
				shell_error("invalid signal number or name: %s", option_arg);
			}
		}
	}
	if (list) {
		if (arg_cursor[0] && arg_cursor[1])
			kill_usage();
		return list_signals(arg_cursor[0]);
	}
	if (signo < 0)
		signo = SIGTERM;
	if (!*arg_cursor)
		kill_usage();
	int status = 0;
	for (char **a = arg_cursor; *a; ++a) {
		int result;
		if (**a == '%')
			result = kill_job(resolve_job(*a, 0), signo);
		else
			result = kill(parse_number(*a), signo);
		if (result < 0) {
			shell_warn("%s", strerror(errno));
			status = 1;
		}
	}
	return status;
}
