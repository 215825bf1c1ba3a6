// The reboot system call. It is made in a child that init waits for: in a
// PID namespace the call ends the namespace, and the child is what dies.
//
// With ZELKOVA_REBOOT_LOG naming a file, the request is appended to that
// file by name instead, and no call is made: tests see what init asked
// for without touching the machine.
#include "zl.h"
#include "init.h"

#include <fcntl.h>
#include <sys/reboot.h>
#include <sys/wait.h>

namespace {

const char *command_name(int command)
{
	switch ((unsigned)command) {
	case RB_AUTOBOOT: return "RB_AUTOBOOT";
	case RB_HALT_SYSTEM: return "RB_HALT_SYSTEM";
	case RB_POWER_OFF: return "RB_POWER_OFF";
	case RB_ENABLE_CAD: return "RB_ENABLE_CAD";
	case RB_DISABLE_CAD: return "RB_DISABLE_CAD";
	default: return "RB_UNKNOWN";
	}
}

bool record_request(int command)
{
	const char *log = getenv("ZELKOVA_REBOOT_LOG");
	if (!log || !*log)
		return false;
	int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
	if (fd >= 0) {
		char line[32];
		int len = snprintf(line, sizeof(line), "%s\n", command_name(command));
		zl_full_write(fd, line, len);
		close(fd);
	}
	return true;
}

} // namespace

void init_reboot(int command)
{
	if (record_request(command))
		return;
	pid_t pid = fork();
	if (pid == 0) {
		reboot(command);
		_exit(0);
	}
	if (pid > 0)
		while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
			;
}
