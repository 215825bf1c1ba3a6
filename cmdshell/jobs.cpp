// The job table: forking, waiting, status texts and job control.
#include "shell.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>

// Starts child processes and keeps their pids, statuses and command texts in a growable array of
// job records. A caller takes a record from new_job and starts each process with spawn_shell or
// spawn_program, whose parent side ends in note_child; await_job or wait_for_job then collects the
// result. Statuses come in through reap_children, which looks a pid up in the array and works out
// the state of the whole job. The records in use are also linked through prev_job from
// current_job, and that order decides what "%+" and "%-" mean. Growing the array can move it, so a
// job pointer held across new_job may go stale.
pid_t last_bg_pid;
int job_control_on;
int job_warning;

static job_record *job_table;
static int job_count;
static job_record *current_job;
// The shell's own descriptor for the terminal, or -1 while it has none; the terminal calls outside
// set_job_control test for that first.
static int tty_fd = -1;
static pid_t initial_pgrp;
// Children started without a job and not yet reaped: note_child adds one, reap_children takes one
// off.
static int jobless;

static void choose_current_job(job_record *job, int mode);

// Where choose_current_job puts a job back: at the front, behind the leading stopped jobs, or
// nowhere.
enum { PICK_STOPPED, PICK_RUNNING, PICK_DELETE };

static void free_job(job_record *job)
{
	defer_interrupts();
	// A process without a tree gets the literal "" from note_child, so an empty text must not
	// reach free.
	for (int i = 0; i < job->proc_count; ++i)
		if (job->proc_list[i].cmd && *job->proc_list[i].cmd)
			free(job->proc_list[i].cmd);
	if (job->proc_list != &job->proc_inline)
		free(job->proc_list);
	// Clearing the flags is what gives the slot back, since new_job takes the first record without
	// JOB_USED.
	job->flags = 0;
	choose_current_job(job, PICK_DELETE);
	allow_interrupts();
}

static void choose_current_job(job_record *job, int mode)
{
	// Walking the links themselves rather than the records lets the head and later entries be
	// unlinked alike; a job not in the list is left as it is.
	job_record **pp = &current_job;
	while (*pp && *pp != job)
		pp = &(*pp)->prev_job;
	if (*pp)
		*pp = job->prev_job;
	if (mode == PICK_DELETE)
		return;
	pp = &current_job;
	// With A stopped and B running in the list, a running C goes in between: A, C, B. Stopped jobs
	// at the front thus stay ahead of it.
	if (mode == PICK_RUNNING)
		while (*pp && (*pp)->state == JSTATE_STOPPED)
			pp = &(*pp)->prev_job;
	job->prev_job = *pp;
	*pp = job;
}

// Adds four zeroed records and returns the first new one: with job_count 4 the table becomes 8
// long and the result is record 4.
static job_record *grow_job_table(void)
{
	job_record *old = job_table;
	job_record *table = (job_record *)heap_realloc(old, (job_count + 4) * sizeof(job_record));
	if (old != table) {
		// Every pointer into the table moves with it.
		ptrdiff_t shift = (char *)table - (char *)old;
		auto moved = [shift](job_record *p) { return p ? (job_record *)((char *)p + shift) : p; };
		for (int i = 0; i < job_count; ++i) {
			job_record *j = &table[i];
			// A single-process job points into its own record, so the test compares with the old
			// address of that record and then redirects the pointer to the new one. Separately
			// allocated lists stay where they are.
			if (j->proc_list == &((job_record *)((char *)j - shift))->proc_inline)
				j->proc_list = &j->proc_inline;
			j->prev_job = moved(j->prev_job);
		}
		current_job = moved(current_job);
	}
	memset(&table[job_count], 0, 4 * sizeof(job_record));
	job_table = table;
	job_count += 4;
	return &table[job_count - 4];
}

// proc_count must cover all processes the job will get, because note_child appends without
// checking. A count of 3 allocates three slots, while 0 or 1 uses the slot inside the record.
job_record *new_job(int proc_count)
{
	job_record *job = nullptr;
	for (int i = 0; i < job_count; ++i) {
		job_record *j = &job_table[i];
		if (!(j->flags & JOB_USED)) {
			job = j;
			break;
		}
		// Without job control a finished job whose status was already asked for may be dropped, so
		// its slot is reused before the table grows.
		if (!job_control_on && j->state == JSTATE_DONE && (j->flags & JOB_WAITED)) {
			free_job(j);
			job = j;
			break;
		}
	}
	if (!job)
		job = grow_job_table();
	// This also sets proc_count to 0, by which the spawn functions recognise the first process of
	// the job.
	memset(job, 0, sizeof(*job));
	if (job_control_on)
		job->flags |= JOB_CONTROLLED;
	job->prev_job = current_job;
	current_job = job;
	job->flags |= JOB_USED;
	job->proc_list = proc_count > 1 ? (process_slot *)heap_alloc(proc_count * sizeof(process_slot))
					: &job->proc_inline;
	return job;
}

static int reap_children(int block, job_record *waited_for);
static void note_child(job_record *job, union node *tree, int mode, pid_t pid);

static void set_terminal_pgrp(int fd, pid_t pgrp)
{
	tcsetpgrp(fd, pgrp);
}

pid_t spawn_shell(job_record *job, union node *tree, int mode)
{
	// Output still buffered at the fork would exist in both processes and could be written twice.
	flush_all();
	// Every signal is held from the fork until the child has set its own
	// dispositions: one sent to the new process meanwhile (a kill of the
	// job just started) stays pending instead of meeting the shell's
	// ignored or caught setting, and then acts with the child's meaning.
	sigset_t all, saved;
	sigfillset(&all);
	sigprocmask(SIG_SETMASK, &all, &saved);
	pid_t pid = fork();
	if (pid != 0)
		sigprocmask(SIG_SETMASK, &saved, nullptr);
	if (pid < 0) {
		if (job)
			free_job(job);
		shell_error("Cannot fork");
	}
	if (pid == 0) {
		// Kept because is_root_shell is cleared at once, while the decisions below depend on what
		// the parent was.
		int was_root = is_root_shell;
		is_root_shell = 0;
		drop_script_input();
		reset_traps();
		int was_jobctl = job_control_on;
		job_control_on = 0;
		bool quiet_input = false;
		if (mode != SPAWN_NOJOB && job) {
			if (was_jobctl && (job->flags & JOB_CONTROLLED) && was_root) {
				// The first process leads the group and later ones join it: with pids 500 and 501
				// both end up in group 500. note_child makes the same call in the parent, so the
				// group is right whichever process runs first.
				pid_t pgrp = job->proc_count ? job->proc_list[0].pid : getpid();
				setpgid(0, pgrp);
				// Taking the terminal from a background group raises SIGTTOU unless that signal is
				// blocked or ignored. All signals are still blocked here, so this has to come
				// before the mask is restored.
				if (mode == SPAWN_FG && tty_fd >= 0)
					set_terminal_pgrp(tty_fd, pgrp);
				signal(SIGTSTP, SIG_DFL);
				signal(SIGTTOU, SIG_DFL);
			} else if (mode == SPAWN_BG) {
				// Without its own group the job shares the shell's, and keyboard signals would
				// reach it as well. Only its first process gets /dev/null as input; later ones are
				// left with the input they have.
				ignore_signal(SIGINT);
				ignore_signal(SIGQUIT);
				quiet_input = job->proc_count == 0;
			}
		}
		if (was_root && opt_interactive == 1) {
			signal(SIGINT, SIG_DFL);
			signal(SIGQUIT, SIG_DFL);
			signal(SIGTERM, SIG_DFL);
		}
		sigprocmask(SIG_SETMASK, &saved, nullptr);
		if (quiet_input) {
			close(0);
			// open returns the lowest free descriptor, which is 0 after the close, so any other
			// result means failure.
			if (open("/dev/null", O_RDONLY) != 0)
				shell_error("Can't open %s", "/dev/null");
		}
		if (tty_fd >= 0) {
			close(tty_fd);
			tty_fd = -1;
		}
		// The inherited jobs are children of the parent and cannot be waited for here. The job
		// passed in is freed too, so the caller must not use it when spawn_shell returns 0.
		for (int i = 0; i < job_count; ++i)
			if (job_table[i].flags & JOB_USED)
				free_job(&job_table[i]);
		jobless = 0;
		return 0;
	}
	note_child(job, tree, mode, pid);
	return pid;
}

static void note_child(job_record *job, union node *tree, int mode, pid_t pid)
{
	if (job) {
		if (mode != SPAWN_NOJOB && job_control_on && (job->flags & JOB_CONTROLLED)) {
			pid_t pgrp = job->proc_count ? job->proc_list[0].pid : pid;
			// The result is not checked: the call fails once the child has executed a program, but
			// by then the child has set the group itself.
			setpgid(pid, pgrp);
		}
		if (mode == SPAWN_BG) {
			last_bg_pid = pid;
			choose_current_job(job, PICK_RUNNING);
		}
		process_slot *ps = &job->proc_list[job->proc_count++];
		ps->pid = pid;
		// -1 stands for no status yet, and reap_children counts such a process as running.
		ps->status = -1;
		ps->cmd = tree ? command_text(tree) : (char *)"";
	} else {
		// Collects finished children before counting another, so that they do not pile up as
		// zombies. The call does not block, and it may record the status of a job's process on the
		// way.
		while (jobless && reap_children(0, nullptr) > 0)
			;
		++jobless;
	}
}

// Starting a program in the foreground without copying the shell: the
// child shares the shell's memory (clone with CLONE_VM and CLONE_VFORK,
// the shell waiting until it has executed), so it only reads what the
// parent prepared and makes system calls, and what a forked child would
// have done to the shell's state before exec is left out, since exec
// would drop it. Where memory cannot be shared (a user-mode emulator
// forks instead) nothing changes: the child never writes shared data.
namespace {
// Filled in by spawn_program on its own stack. That stays valid because the parent is suspended
// until the child executes or exits.
struct program_start {
	char **argv;
	char **envp;
	char **candidates;   // files to execute in turn, null-terminated
	bool direct;         // the command word had a slash: one file, its error
	char **shell_argv;   // "/bin/sh", the file, argv[1]... for ENOEXEC
	pid_t pgrp;          // process group to join (0: its own), -1: none
	int terminal_fd;     // the terminal to hand the group, -1: none
	sigset_t to_default; // signals set to the default action
	sigset_t mask;       // the signal mask of the program
	const char *prefix;  // the start of an error message
};

__attribute__((no_sanitize_address)) int start_program(void *arg)
{
	program_start *p = (program_start *)arg;
	if (p->pgrp >= 0) {
		setpgid(0, p->pgrp);
		if (p->terminal_fd >= 0)
			tcsetpgrp(p->terminal_fd, p->pgrp ? p->pgrp : getpid());
	}
	// Only memory is shared, not the table of signal actions, so these changes leave the shell's
	// handlers alone.
	struct sigaction dfl;
	memset(&dfl, 0, sizeof(dfl));
	dfl.sa_handler = SIG_DFL;
	for (int signo = 1; signo < NSIG; ++signo)
		if (sigismember(&p->to_default, signo) == 1)
			sigaction(signo, &dfl, nullptr);
	sigprocmask(SIG_SETMASK, &p->mask, nullptr);
	int error = ENOENT;
	for (char **file = p->candidates; *file; ++file) {
		execve(*file, p->argv, p->envp);
		// A file the kernel does not recognise is run as a script. If the interpreter cannot be
		// started either, errno is set back so that the message concerns the file itself.
		if (errno == ENOEXEC) {
			p->shell_argv[1] = *file;
			execve(p->shell_argv[0], p->shell_argv, p->envp);
			errno = ENOEXEC;
		}
		// A missing file in one directory does not hide a more telling error from another: EACCES
		// followed by ENOENT reports the EACCES and exits with 126, while ENOENT throughout gives
		// 127.
		if (p->direct || (errno != ENOENT && errno != ENOTDIR))
			error = errno;
	}
	// Plain write is used because the stdio buffers belong to the shell as well. _exit likewise
	// avoids flushing them or running the shell's exit handlers.
	const char *parts[] = {p->prefix, p->argv[0], ": ", error == ENOENT ? "not found" : strerror(error), "\n"};
	for (const char *part : parts)
		if (write(2, part, strlen(part)) < 0)
			break;
	_exit(error == EACCES ? 126 : error == ENOENT ? 127 : 2);
}

// One static stack is enough, since the shell cannot start a second child before the first has
// left it. The stack grows downwards, so clone is given its end.
alignas(16) char start_stack[32768];
} // namespace

// Unlike spawn_shell this needs a job, and it returns in the parent only. All text and arrays the
// child needs are built before the clone.
pid_t spawn_program(job_record *job, union node *tree, char **argv, char **envp, const char *path, int index)
{
	flush_all();
	program_start p;
	p.argv = argv;
	p.envp = envp;
	p.direct = strchr(argv[0], '/');
	p.candidates = exec_candidates(argv[0], path, index);
	int argc = 0;
	while (argv[argc])
		++argc;
	p.shell_argv = (char **)arena_alloc((argc + 2) * sizeof(char *));
	p.shell_argv[0] = (char *)zl_default_login_shell + 1;
	// Copies the arguments together with the final null. For {"run", "a", null} argc is 2, and the
	// four slots hold the shell, the file, "a" and null.
	memcpy(p.shell_argv + 2, argv + 1, argc * sizeof(char *));
	p.prefix = diag_prefix_text();

	// As spawn_shell's child would set itself up.
	sigemptyset(&p.to_default);
	add_caught_signals(&p.to_default);
	p.pgrp = -1;
	p.terminal_fd = -1;
	if (job_control_on && (job->flags & JOB_CONTROLLED) && is_root_shell) {
		p.pgrp = job->proc_count ? job->proc_list[0].pid : 0;
		p.terminal_fd = tty_fd;
		sigaddset(&p.to_default, SIGTSTP);
		sigaddset(&p.to_default, SIGTTOU);
	}
	if (is_root_shell && opt_interactive == 1) {
		sigaddset(&p.to_default, SIGINT);
		sigaddset(&p.to_default, SIGQUIT);
		sigaddset(&p.to_default, SIGTERM);
	}

	// Signals are held until the child has its own dispositions, and so
	// no handler of the shell ever runs in the shared memory.
	sigset_t all;
	sigfillset(&all);
	sigprocmask(SIG_SETMASK, &all, &p.mask);
	// SIGCHLD as the exit signal makes this an ordinary child that wait3 can report.
	pid_t pid = clone(start_program, start_stack + sizeof(start_stack), CLONE_VM | CLONE_VFORK | SIGCHLD, &p);
	sigprocmask(SIG_SETMASK, &p.mask, nullptr);
	if (pid < 0) {
		free_job(job);
		shell_error("Cannot fork");
	}
	note_child(job, tree, SPAWN_FG, pid);
	return pid;
}

// With sig_only the text stays empty unless a signal worth reporting ended the process; exit
// status 3 gives "Done(3)" otherwise. Callers pass 48 bytes, enough for the 32 asked for below
// plus the 14 characters of the suffix.
static const char *status_text(char *buf, int status, int sig_only)
{
	buf[0] = 0;
	if (WIFEXITED(status)) {
		if (!sig_only) {
			if (WEXITSTATUS(status))
				format_into(buf, 16, "Done(%d)", WEXITSTATUS(status));
			else
				format_into(buf, 16, "Done");
		}
		return buf;
	}
	int signo = WIFSTOPPED(status) ? WSTOPSIG(status) : WTERMSIG(status);
	if (sig_only && (signo == SIGINT || signo == SIGPIPE || WIFSTOPPED(status)))
		return buf;
	format_into(buf, 32, "%s", strsignal(signo));
	if (WCOREDUMP(status))
		strcat(buf, " (core dumped)");
	return buf;
}

// Takes at most one status change. It returns the pid, 0 when nothing is ready and block is 0, or
// -1 with errno as wait3 left it, which the waiting loops examine.
static int reap_children(int block, job_record *waited_for)
{
	int status;
	int flags = (job_control_on ? WUNTRACED : 0) | (block ? 0 : WNOHANG);
	pid_t pid = wait3(&status, flags, nullptr);
	if (pid <= 0)
		return pid;
	defer_interrupts();
	job_record *found = nullptr;
	for (int i = 0; i < job_count && !found; ++i) {
		job_record *j = &job_table[i];
		// Finished jobs are passed over because the system may have given their pids to new
		// processes.
		if (!(j->flags & JOB_USED) || j->state == JSTATE_DONE)
			continue;
		for (int k = 0; k < j->proc_count; ++k)
			if (j->proc_list[k].pid == pid) {
				j->proc_list[k].status = status;
				found = j;
				break;
			}
	}
	if (found) {
		// One process without a status makes the job running; otherwise one stopped process makes
		// it stopped. Exited, stopped and -1 give running, and once the third exits the job counts
		// as stopped.
		int state = JSTATE_DONE;
		for (int k = 0; k < found->proc_count; ++k) {
			int st = found->proc_list[k].status;
			if (st == -1) {
				state = JSTATE_RUNNING;
				break;
			}
			if (WIFSTOPPED(st)) {
				found->stopped_status = st;
				state = JSTATE_STOPPED;
			}
		}
		if (state != JSTATE_RUNNING)
			found->flags |= JOB_CHANGED;
		if (state != found->state) {
			found->state = (uint8_t)state;
			if (state == JSTATE_STOPPED)
				choose_current_job(found, PICK_STOPPED);
		}
		// Only the job being waited for in the foreground is reported at once; others keep
		// JOB_CHANGED until print_job shows them.
		if (found == waited_for && state != JSTATE_RUNNING) {
			char buf[48];
			int st = state == JSTATE_STOPPED ? found->stopped_status
							 : found->proc_list[found->proc_count - 1].status;
			status_text(buf, st, 1);
			if (*buf) {
				fprintf(stderr, "%s\n", buf);
				fflush(stderr);
			}
		}
	} else if (!WIFSTOPPED(status) && jobless) {
		// The pid belongs to no job in the table. A stopped child still exists, so only an ended
		// one is taken off the count.
		--jobless;
	}
	allow_interrupts();
	return pid;
}

// The last process decides for the whole pipeline, so there must be at least one. A signal gives
// 128 plus its number: SIGTERM, 15, becomes 143.
int job_status(job_record *job)
{
	int st = job->proc_list[job->proc_count - 1].status;
	if (job->state == JSTATE_STOPPED)
		st = job->stopped_status;
	if (WIFEXITED(st))
		return WEXITSTATUS(st);
	if (WIFSTOPPED(st))
		return 128 + WSTOPSIG(st);
	if (WTERMSIG(st) == SIGINT)
		job->flags |= JOB_GOT_INTERRUPT;
	return 128 + WTERMSIG(st);
}

int await_job(job_record *job)
{
	while (job->state == JSTATE_RUNNING)
		if (reap_children(1, job) < 0 && errno != EINTR)
			break;
	// Comes before the flag test and free_job, because job_status may set JOB_GOT_INTERRUPT and
	// still needs the process list.
	int status = job_status(job);
	if (job->flags & JOB_CONTROLLED) {
		if (tty_fd >= 0)
			set_terminal_pgrp(tty_fd, shell_pid);
		// The keyboard interrupt went only to the job's process group, so the shell passes it on
		// to itself.
		if (job->flags & JOB_GOT_INTERRUPT)
			kill(shell_pid, SIGINT);
	}
	if (job->state == JSTATE_DONE)
		free_job(job);
	return status;
}

// Printing a finished job also frees it, so the pointer may be dead afterwards. LIST_PGID returns
// early and changes nothing.
void print_job(FILE *out, job_record *job, int mode)
{
	process_slot *ps = job->proc_list;
	if (mode & LIST_PGID) {
		fprintf(out, "%d\n", (int)ps->pid);
		return;
	}
	char text[80];
	int n = format_into(text, 16, "[%d]   ", (int)(job - job_table) + 1);
	// "[1]   " is six characters long, so the mark lands at index 4: "[1] + ".
	if (job == current_job)
		text[n - 2] = '+';
	else if (current_job && job == current_job->prev_job)
		text[n - 2] = '-';
	if (mode & LIST_PID)
		n += format_into(text + n, 16, "%d ", (int)ps->pid);
	if (job->state == JSTATE_RUNNING) {
		strcpy(text + n, "Running");
	} else {
		char buf[48];
		int st = job->state == JSTATE_STOPPED ? job->stopped_status : ps[job->proc_count - 1].status;
		strcpy(text + n, status_text(buf, st, 0));
	}
	int len = (int)strlen(text);
	// Pads to column 33 with at least one blank: "[1] + Running" is 13 long and gets 20.
	fprintf(out, "%s%*c%s", text, 33 - len > 1 ? 33 - len : 1, ' ', ps->cmd);
	if (mode & LIST_PID) {
		// Later processes: indented under the job number, then padded.
		int width = format_into(nullptr, 0, "[%d]   ", (int)(job - job_table) + 1);
		for (int i = 1; i < job->proc_count; ++i) {
			char line[48];
			int n = format_into(line, sizeof(line), "%*c%d ", width, ' ', (int)ps[i].pid);
			fprintf(out, " |\n%s%*c%s", line, 33 - n > 1 ? 33 - n : 1, ' ', ps[i].cmd);
		}
	} else {
		print_pipeline(job, out);
	}
	fputc('\n', out);
	job->flags &= ~JOB_CHANGED;
	if (job->state == JSTATE_DONE)
		free_job(job);
}

void print_jobs(FILE *out, int mode)
{
	while (reap_children(0, nullptr) > 0)
		;
	for (job_record *j = current_job; j;) {
		// Read first, because print_job may free j and unlink it.
		job_record *next = j->prev_job;
		if (!(mode & LIST_CHANGED) || (j->flags & JOB_CHANGED))
			print_job(out, j, mode);
		j = next;
	}
	fflush(out);
}

int warn_stopped_jobs(void)
{
	if (job_warning)
		return 0;
	// Looking at the head is enough for a job that has just stopped, since reap_children moves it
	// there.
	if (current_job && current_job->state == JSTATE_STOPPED) {
		write_err_text("You have stopped jobs.\n");
		job_warning = 2;
		return 1;
	}
	return 0;
}

// Waits for every running job (the wait builtin without arguments).
int wait_all_jobs(void)
{
	// Each round marks the jobs no longer running as waited for and then blocks for one change. An
	// interrupted wait repeats the round, while ECHILD ends it.
	for (;;) {
		bool running = false;
		for (int i = 0; i < job_count; ++i) {
			job_record *j = &job_table[i];
			if ((j->flags & JOB_USED) && j->state == JSTATE_RUNNING)
				running = true;
			else if (j->flags & JOB_USED)
				j->flags |= JOB_WAITED;
		}
		if (!running)
			return 0;
		if (reap_children(1, nullptr) < 0 && errno == ECHILD)
			return 0;
	}
}

void set_job_control(int on)
{
	if (on == job_control_on || !is_root_shell)
		return;
	if (on) {
		int fd = open("/dev/tty", O_RDWR);
		if (fd < 0) {
			// Without /dev/tty, descriptors 2, 1 and 0 are tried in turn. The match is duplicated
			// so that the close below does not take the standard descriptor away.
			for (fd = 2; fd >= 0 && !isatty(fd); --fd)
				;
			if (fd >= 0)
				fd = dup(fd);
		}
		// Stays clear of 0 to 9, the descriptors a redirection can name with its single digit.
		int high = fd >= 0 ? fcntl(fd, F_DUPFD, 10) : -1;
		if (fd >= 0)
			close(fd);
		if (high < 0)
			goto fail;
		fcntl(high, F_SETFD, FD_CLOEXEC);
		tty_fd = high;
		// A shell started in the background stops its own group here and tests again when
		// continued, until it is in the foreground.
		for (;;) {
			pid_t pgrp = tcgetpgrp(tty_fd);
			if (pgrp < 0)
				goto fail;
			if (pgrp == getpgrp())
				break;
			killpg(0, SIGTTIN);
		}
		initial_pgrp = getpgrp();
		set_signal_mode(SIGTSTP);
		set_signal_mode(SIGTTOU);
		set_signal_mode(SIGTTIN);
		// The shell leads a group of its own, the one await_job hands the terminal back to.
		setpgid(0, shell_pid);
		if (tcsetpgrp(tty_fd, shell_pid) < 0)
			shell_warn("Cannot set tty process group (%s)", strerror(errno));
		job_control_on = 1;
		return;
	fail:
		if (tty_fd >= 0)
			close(tty_fd);
		tty_fd = -1;
		shell_warn("can't access tty; job control turned off");
		opt_monitor = 0;
		return;
	}
	if (tty_fd >= 0) {
		// Hands the terminal back to the group found at the start and rejoins it, which must
		// happen while tty_fd is still open.
		tcsetpgrp(tty_fd, initial_pgrp);
		setpgid(0, initial_pgrp);
		close(tty_fd);
		tty_fd = -1;
	}
	job_control_on = 0;
	set_signal_mode(SIGTSTP);
	set_signal_mode(SIGTTOU);
	set_signal_mode(SIGTTIN);
}

int job_number(job_record *job)
{
	return (int)(job - job_table) + 1;
}

void move_job_to_running(job_record *job)
{
	choose_current_job(job, PICK_RUNNING);
}

// Takes the current or previous job, a number, the start of a command, or with "%?" a part of one.
// With "sleep 5" and "sort x", "%s" is ambiguous, "%sl" finds the first and "%?ort" the second.
job_record *resolve_job(const char *text, int need_jobctl)
{
	job_record *job = nullptr;
	if (!text || !strcmp(text, "%") || !strcmp(text, "%%") || !strcmp(text, "%+")) {
		job = current_job;
		if (!job)
			shell_error("No current job");
	} else if (!strcmp(text, "%-")) {
		job = current_job ? current_job->prev_job : nullptr;
		if (!job)
			shell_error("No previous job");
	} else if (text[0] == '%' && is_number(text + 1)) {
		long n = strtol(text + 1, nullptr, 10);
		if (n >= 1 && n <= job_count && (job_table[n - 1].flags & JOB_USED))
			job = &job_table[n - 1];
	} else if (text[0] == '%') {
		bool inside = text[1] == '?';
		const char *word = text + 1 + inside;
		for (int i = 0; i < job_count; ++i) {
			job_record *j = &job_table[i];
			if (!(j->flags & JOB_USED) || !j->proc_count)
				continue;
			const char *cmd = j->proc_list[0].cmd;
			bool match = inside ? strstr(cmd, word) != nullptr : !strncmp(cmd, word, strlen(word));
			if (!match)
				continue;
			if (job)
				shell_error("%s: ambiguous", text);
			job = j;
		}
	}
	if (!job)
		shell_error("No such job: %s", text);
	if (need_jobctl && !(job->flags & JOB_CONTROLLED))
		shell_error("job %s not created under job control", text);
	return job;
}

void print_pipeline(job_record *job, FILE *out)
{
	for (int i = 1; i < job->proc_count; ++i)
		fprintf(out, " | %s", job->proc_list[i].cmd);
}

int resume_job(job_record *job, int mode)
{
	defer_interrupts();
	int status = 0;
	if (job->state != JSTATE_DONE) {
		// Must precede await_job, which would otherwise see a stopped job and return at once.
		job->state = JSTATE_RUNNING;
		pid_t pgrp = job->proc_list[0].pid;
		// The terminal is handed over before SIGCONT, or the job could try to read from the
		// background and stop again.
		if (mode == SPAWN_FG && tty_fd >= 0)
			set_terminal_pgrp(tty_fd, pgrp);
		killpg(pgrp, SIGCONT);
		// Processes that already ended keep their status: exited and stopped become exited and -1.
		for (int i = 0; i < job->proc_count; ++i)
			if (job->proc_list[i].status != -1 && WIFSTOPPED(job->proc_list[i].status))
				job->proc_list[i].status = -1;
	}
	if (mode == SPAWN_FG)
		status = await_job(job);
	allow_interrupts();
	return status;
}

// The wait builtin's wait for one job, given as a job reference or as the
// pid of its last process; 127 when no job has that pid.
int wait_for_job(const char *arg)
{
	job_record *job = nullptr;
	if (arg[0] == '%') {
		job = resolve_job(arg, 0);
	} else {
		pid_t pid = parse_number(arg);
		for (int i = 0; i < job_count && !job; ++i) {
			job_record *j = &job_table[i];
			if ((j->flags & JOB_USED) && j->proc_count && j->proc_list[j->proc_count - 1].pid == pid)
				job = j;
		}
		if (!job)
			return 127;
	}
	while (job->state == JSTATE_RUNNING)
		if (reap_children(1, nullptr) < 0 && errno == ECHILD)
			break;
	// The record is kept, so a later wait can still get the status; new_job may reuse it once the
	// job is done.
	job->flags |= JOB_WAITED;
	return job_status(job);
}
