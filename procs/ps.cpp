// ps: every process with its owner, size, state and command line.
#include "zl.h"
#include "procs/procs_internal.h"

namespace {

// Daemons whose command lines may carry secrets: ps shows their short name.
const char *const hidden_commands[] = {
	"telnetd", "httpd", "sshd", "acscl", "termhubd", "lancf", "snmp",
};

bool command_is_hidden(const char *comm)
{
	for (const char *word : hidden_commands)
		if (strncmp(comm, word, strlen(word)) == 0)
			return true;
	return false;
}

} // namespace

void ps_mask_ppp_password(char *cmdline)
{
	char *p = strstr(cmdline, "pppd");
	if (!p || !(p = strstr(p, "-p")))
		return;
	// Past "-p" and its blank, but never past the end of a cut line.
	for (int i = 0; i < 3 && *p; ++i)
		++p;
	for (; *p && *p != ' '; ++p)
		*p = '*';
}

int ps_main(int argc, char **argv)
{
	(void)argc;
	(void)argv;
	int width = get_terminal_width_height(0, nullptr, nullptr) - 1;

	puts("  PID  Uid     VmSize Stat Command");
	while (process_record *p = procps_scan(1)) {
		int used;
		if (p->rss != 0)
			used = printf("%5d %-8s %6ld %s ", p->pid, p->user, (long)p->rss, p->state);
		else
			used = printf("%5d %-8s        %s ", p->pid, p->user, p->state);
		int left = width - used;
		if (left < 0)
			left = 0;

		if (command_is_hidden(p->comm)) {
			puts(p->comm);
		} else if (p->cmdline) {
			if ((int)strlen(p->cmdline) > left)
				p->cmdline[left] = '\0';
			if (strncmp(p->comm, "pppd", 4) == 0)
				ps_mask_ppp_password(p->cmdline);
			puts(p->cmdline);
		} else {
			printf("[%.*s]\n", left > 2 ? left - 2 : 0, p->comm);
		}
		free(p->cmdline);
	}
	return zl_xfflush_stdout();
}
