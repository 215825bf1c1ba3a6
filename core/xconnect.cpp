// A connected TCP socket, or the end of the program.
#include "zl.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

int xconnect(const sockaddr_in *addr)
{
	int fd = socket(AF_INET, SOCK_STREAM, 0);
	if (fd < 0 || connect(fd, (const sockaddr *)addr, sizeof(*addr)) < 0)
		zl_perror_msg_and_die("Unable to connect to remote host (%s)", inet_ntoa(addr->sin_addr));
	return fd;
}
