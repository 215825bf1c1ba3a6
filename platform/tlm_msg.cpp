// Messages to the system manager: one line each, appended to the text
// file "messages" in the flash directory.
#include "tlm_flash.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

tlm_flash flash;

} // namespace

// The flash directory is opened here, at start-up, so that it stays
// reachable after the server changes its root directory.
int tlmMsg_init(int, void **msg_handle)
{
	const char *dir = getenv("ZELKOVA_FLASH_DIR");
	if (!dir || !*dir)
		dir = "/var/flash";
	flash.dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	*msg_handle = &flash;
	return flash.dir_fd < 0 ? -1 : 0;
}

void tlm_send_message(void *msg_handle, const char *text)
{
	tlm_flash *f = (tlm_flash *)msg_handle;
	if (!f || f->dir_fd < 0)
		return;
	int fd = openat(f->dir_fd, "messages", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
	if (fd < 0)
		return;
	char line[128];
	size_t len = strlen(text);
	if (len > sizeof(line) - 1)
		len = sizeof(line) - 1;
	memcpy(line, text, len);
	line[len++] = '\n';
	ssize_t n;
	do
		n = write(fd, line, len); // one write: lines of concurrent writers never mix
	while (n < 0 && errno == EINTR);
	close(fd);
}
