// telnetd sessions: a Unix98 pseudo-terminal for each connection, and the
// child that runs the login program on its slave side.
#include "zl.h"
#include "net/telnetd.h"

#include <fcntl.h>
#include <syslog.h>
#include <termios.h>

int telnetd_open_pty(char *slave, size_t size)
{
	int fd = posix_openpt(O_RDWR | O_NOCTTY);
	if (fd < 0)
		return -1;
	const char *name;
	if (grantpt(fd) != 0 || unlockpt(fd) != 0 || !(name = ptsname(fd)) || strlen(name) >= size) {
		close(fd);
		return -1;
	}
	strcpy(slave, name);
	// One blocked terminal must not stall the loop that serves everyone.
	fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
	return fd;
}

void telnetd_start_login(const char *slave, int highest_fd, const char *issue_file, const char *login)
{
	for (int fd = 0; fd <= highest_fd; ++fd)
		close(fd);
	setsid();
	// The first terminal a session leader opens becomes its controlling one.
	int fd = open(slave, O_RDWR);
	if (fd < 0) {
		syslog(LOG_ERR, "Could not open tty");
		_exit(1);
	}
	for (int std = 0; std <= 2; ++std)
		if (fd != std)
			dup2(fd, std);
	if (fd > 2)
		close(fd);
	tcsetpgrp(0, getpid());

	struct termios tio;
	if (tcgetattr(0, &tio) == 0) {
		tio.c_iflag = (tio.c_iflag | ICRNL) & ~IXOFF;
		tio.c_oflag |= ONLCR | XTABS;
		tio.c_lflag |= ECHO;
		tcsetattr(0, TCSANOW, &tio);
	}

	print_login_issue(issue_file, nullptr);
	fflush(stdout); // the banner's first line is written even without a file
	char *argv[] = {const_cast<char *>(login), nullptr};
	execv(login, argv);
	syslog(LOG_ERR, "execv error");
	_exit(1);
}
