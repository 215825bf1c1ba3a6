// Test stand-in for the platform's system manager, never installed on a
// device: binds the TFTP port and, whenever a request arrives, starts the
// TFTP server with that socket as descriptor 3 and waits for it, as the
// system manager of the real firmware does. Used by the virtual-machine
// image of the boot tests.
//
//   tftp_manager [-p PORT] SERVER [ARG]...
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

static void die(const char *what)
{
	fprintf(stderr, "tftp_manager: %s: %s\n", what, strerror(errno));
	exit(1);
}

int main(int argc, char **argv)
{
	int port = 69, opt;
	while ((opt = getopt(argc, argv, "+p:")) != -1) {
		if (opt != 'p')
			return 2;
		port = atoi(optarg);
	}
	if (optind >= argc) {
		fprintf(stderr, "usage: tftp_manager [-p PORT] SERVER [ARG]...\n");
		return 2;
	}
	int sock = socket(AF_INET, SOCK_DGRAM, 0);
	if (sock < 0)
		die("socket");
	sockaddr_in addr = {};
	addr.sin_family = AF_INET;
	addr.sin_port = htons(uint16_t(port));
	addr.sin_addr.s_addr = htonl(INADDR_ANY);
	if (bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0)
		die("bind");
	for (;;) {
		pollfd p = {sock, POLLIN, 0};
		if (poll(&p, 1, -1) < 0) {
			if (errno == EINTR)
				continue;
			die("poll");
		}
		pid_t child = fork();
		if (child < 0)
			die("fork");
		if (child == 0) {
			if (dup2(sock, 3) < 0)
				die("dup2");
			if (sock != 3)
				close(sock);
			execv(argv[optind], argv + optind);
			fprintf(stderr, "tftp_manager: %s: %s\n", argv[optind], strerror(errno));
			_exit(127);
		}
		int status;
		while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
		}
		// A server that failed (the server always ends with 0) may leave
		// the request queued: drop it, or the loop would spin on it.
		if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
			char drop[4];
			recv(sock, drop, sizeof drop, MSG_DONTWAIT);
		}
	}
}
