// Redirections: applied with the previous descriptors saved, and undone.
#include "shell.h"

#include <fcntl.h>
#include <sys/stat.h>

// Kept apart from -1, which in a saved slot means the descriptor was closed before the
// redirection, so undoing has to close it again.
enum { FD_NOT_SAVED = -2 };

namespace {
struct saved_redirs {
	saved_redirs *next;
	// Indexed by the redirected descriptor, 0 to 9. A slot holds FD_NOT_SAVED, -1, or the number
	// of a copy at 10 or above: with 2 redirected and its copy on 10, saved_fd[2] is 10.
	int saved_fd[10];
	int empty_levels;
};
saved_redirs *redir_list;
int empty_redir_levels;
}

int saved_err_fd = 2;

void expand_redir_targets(union node *r)
{
	for (; r; r = r->file.next) {
		// Each redirection gets an empty collector: tail points at head, so the first field lands
		// in head.
		field_collector list = {nullptr, &list.head};
		switch (r->type) {
		case NODE_OUT: case NODE_CLOBBER_OUT: case NODE_IN: case NODE_IN_OUT: case NODE_APPEND:
			expand_word(r->file.target_word, &list, XF_TILDE | XF_REDIR);
			r->file.expanded_name = list.head->text;
			break;
		case NODE_DUP_OUT: case NODE_DUP_IN:
			if (r->dup.dup_word) {
				expand_word(r->dup.dup_word, &list, XF_FIELDS | XF_TILDE);
				// Of the fields produced, just the first counts. "3" gives descriptor 3 and "-"
				// gives -1 (close it), while "12" or no field at all raises the error.
				const char *t = list.head ? list.head->text : "";
				if (t[0] >= '0' && t[0] <= '9' && !t[1])
					r->dup.dup_fd = t[0] - '0';
				else if (t[0] == '-' && !t[1])
					r->dup.dup_fd = -1;
				else
					syntax_error("Bad fd number");
			}
			break;
		}
	}
}

static const char *open_error_text(int err, bool creating)
{
	if (err == ENOENT || err == ENOTDIR)
		return creating ? "Directory nonexistent" : "No such file";
	return strerror(err);
}

static int open_noclobber(const char *name)
{
	struct stat st;
	// O_EXCL makes the open fail if another process creates the name after the stat, so nothing
	// existing is overwritten.
	if (stat(name, &st) < 0)
		return open(name, O_WRONLY | O_CREAT | O_EXCL, 0666);
	if (S_ISREG(st.st_mode)) {
		errno = EEXIST;
		return -1;
	}
	int fd = open(name, O_WRONLY | O_CREAT, 0666);
	if (fd < 0)
		return -1;
	// The name may have been replaced since the stat, so the opened file must have the same device
	// and inode and still not be a regular file.
	struct stat opened;
	if (fstat(fd, &opened) < 0 || S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev ||
	    opened.st_ino != st.st_ino) {
		close(fd);
		errno = EEXIST;
		return -1;
	}
	return fd;
}

static int here_document_pipe(union node *r)
{
	int pip[2];
	if (pipe(pip) < 0)
		shell_error("Pipe call failed");
	union node *body = r->here.here_body;
	const char *text = body ? body->word.text : "";
	// A short literal body is written before any reader exists, which works because it fits the
	// pipe's buffer. A longer one could block here forever, so a child writes it.
	if (r->type == NODE_HERE_LITERAL && strlen(text) <= 4096) {
		zl_full_write(pip[1], text, strlen(text));
		close(pip[1]);
		return pip[0];
	}
	if (spawn_shell(nullptr, nullptr, SPAWN_NOJOB) == 0) {
		close(pip[0]);
		signal(SIGINT, SIG_IGN);
		signal(SIGQUIT, SIG_IGN);
		signal(SIGHUP, SIG_IGN);
		signal(SIGTSTP, SIG_IGN);
		// A reader that quits early ends this child at its next write.
		signal(SIGPIPE, SIG_DFL);
		if (r->type == NODE_HERE_LITERAL) {
			zl_full_write(pip[1], text, strlen(text));
		} else if (body) {
			heredoc_sink_fd = pip[1];
			expand_word(body, nullptr, 0);
			zl_full_write(pip[1], arena_next, expanded_text_end() - arena_next);
		}
		_exit(0);
	}
	// The reader sees end of file once all write ends are closed, so the parent must not keep its
	// own.
	close(pip[1]);
	return pip[0];
}

static int open_source(union node *r)
{
	const char *name = r->file.expanded_name;
	int fd;
	switch (r->type) {
	case NODE_IN:
		fd = open(name, O_RDONLY);
		if (fd < 0)
			shell_error("cannot open %s: %s", name, open_error_text(errno, false));
		return fd;
	case NODE_OUT:
		if (opt_noclobber == 1) {
			fd = open_noclobber(name);
			break;
		}
		[[fallthrough]];
	case NODE_CLOBBER_OUT:
		fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
		break;
	case NODE_IN_OUT:
		// Read-write without truncation: the file's data stays.
		fd = open(name, O_RDWR | O_CREAT, 0666);
		break;
	case NODE_APPEND:
		fd = open(name, O_WRONLY | O_CREAT | O_APPEND, 0666);
		break;
	case NODE_HERE_LITERAL:
	case NODE_HERE_EXPAND:
		return here_document_pipe(r);
	default:
		return -1;
	}
	if (fd < 0)
		shell_error("cannot create %s: %s", name, open_error_text(errno, true));
	return fd;
}

void apply_redirs(union node *list, int flags)
{
	if (!list) {
		++empty_redir_levels;
		return;
	}
	// A jump out for SIGINT between saving and replacing would leave descriptors half changed.
	defer_interrupts();
	saved_redirs *rec = nullptr;
	if (flags & REDIR_SAVE) {
		rec = (saved_redirs *)heap_alloc(sizeof(*rec));
		for (int &fd : rec->saved_fd)
			fd = FD_NOT_SAVED;
		rec->empty_levels = empty_redir_levels - 1;
		rec->next = redir_list;
		redir_list = rec;
		empty_redir_levels = 0;
	}
	for (union node *r = list; r; r = r->file.next) {
		int fd = r->file.fd;
		bool dup_kind = r->type == NODE_DUP_OUT || r->type == NODE_DUP_IN;
		if (dup_kind && r->dup.dup_fd == fd)
			continue;
		int newfd = open_source(r);
		if (newfd == fd) {
			// fd was free, so the file landed on it: undo closes it.
			if (rec && rec->saved_fd[fd] == FD_NOT_SAVED)
				rec->saved_fd[fd] = -1;
			continue;
		}
		if (rec && rec->saved_fd[fd] == FD_NOT_SAVED) {
			// Ten is the lowest number allowed for the copy, so it can't collide with a descriptor
			// a redirection names, and close-on-exec keeps it out of started programs.
			int copy = fcntl(fd, F_DUPFD_CLOEXEC, 10);
			if (copy < 0) {
				if (errno != EBADF) {
					int err = errno;
					if (newfd >= 0)
						close(newfd);
					errno = err;
					shell_error("%d: %s", fd, strerror(err));
				}
				// Not open before: undo closes it again.
				rec->saved_fd[fd] = -1;
			} else {
				rec->saved_fd[fd] = copy;
			}
		}
		// fd is below 10 and so below any descriptor limit: dup2 puts the
		// source on it in one step where closing it and taking the lowest
		// free descriptor would take two.
		if (dup_kind) {
			if (r->dup.dup_fd < 0) {
				close(fd);
			} else if (dup2(r->dup.dup_fd, fd) < 0) {
				int err = errno;
				close(fd);
				shell_error("%d: %s", r->dup.dup_fd, strerror(err));
			}
		} else if (newfd >= 0) {
			int got = dup2(newfd, fd);
			int err = errno;
			close(newfd);
			if (got < 0)
				shell_error("%d: %s", fd, strerror(err));
		} else {
			close(fd);
		}
	}
	allow_interrupts();
	if ((flags & REDIR_RECORD_ERR) && rec && rec->saved_fd[2] >= 0)
		saved_err_fd = rec->saved_fd[2];
}

// Catches an ordinary error and returns 2; other kinds go on to the outer frame. With REDIR_SAVE
// the record stays pushed after a failure, so the redirections already made can still be undone.
int apply_redirs_caught(union node *list, int flags)
{
	catch_frame frame;
	catch_frame *volatile outer = catch_point;
	int volatile depth = int_defer_depth;
	if (sigsetjmp(frame.env, 0)) {
		catch_point = outer;
		if (exception_kind != EXC_ERROR)
			siglongjmp(catch_point->env, 1);
		// The jump skipped allow_interrupts, so the depth is put back by hand.
		int_defer_depth = depth;
		return 2;
	}
	catch_point = &frame;
	apply_redirs(list, flags);
	catch_point = outer;
	return 0;
}

void undo_redirs(int drop)
{
	if (empty_redir_levels > 0) {
		--empty_redir_levels;
		return;
	}
	saved_redirs *rec = redir_list;
	if (!rec)
		return;
	defer_interrupts();
	// Copies lie at 10 or above, so restoring one slot can't overwrite another's copy.
	for (int fd = 0; fd < 10; ++fd) {
		int saved = rec->saved_fd[fd];
		if (saved == FD_NOT_SAVED)
			continue;
		if (!drop) {
			if (saved >= 0)
				dup2(saved, fd);
			else
				close(fd);
		}
		if (saved >= 0)
			close(saved);
	}
	redir_list = rec->next;
	empty_redir_levels = rec->empty_levels;
	free(rec);
	allow_interrupts();
}

void drop_redir_saves(int drop)
{
	empty_redir_levels = 0;
	while (redir_list)
		undo_redirs(drop);
}
