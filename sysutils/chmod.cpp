// chmod: change modes, symbolic ones relative to each file's current mode.
#include "zl.h"
#include "applets.h"

#include <sys/stat.h>

namespace {

struct chmod_job {
	const char *mode_text;
	const char *operand; // the name as given on the command line
	bool recurse;
};

int change_mode(const char *path, struct stat *st, void *data)
{
	const chmod_job *job = (const chmod_job *)data;
	mode_t mode = st->st_mode;
	if (S_ISLNK(mode)) {
		// chmod() acts on the link's target. A link met inside the tree may
		// lead outside it and is left alone; one named on the command line
		// changes its target, starting from the target's mode.
		if (path != job->operand)
			return 1;
		struct stat target;
		if (stat(path, &target) < 0) {
			zl_perror_msg("%s", path);
			return 0;
		}
		mode = target.st_mode;
	}
	if (!zl_parse_mode(job->mode_text, &mode))
		zl_error_msg_and_die("invalid mode: %s", job->mode_text);
	if (chmod(path, mode) < 0) {
		// A directory being descended into is reported by recursive_action.
		if (!(job->recurse && S_ISDIR(st->st_mode)))
			zl_perror_msg("%s", path);
		return 0;
	}
	return 1;
}

} // namespace

int chmod_main(int argc, char **argv)
{
	chmod_job job = {};
	bool scanning = true;
	int kept = 0;
	for (int i = 1; i < argc; ++i) {
		char *arg = argv[i];
		if (scanning && arg[0] == '-') {
			if (strcmp(arg, "--") == 0) {
				scanning = false;
				continue;
			}
			if (arg[1] == 'R' && strspn(arg + 1, "R") == strlen(arg + 1)) {
				job.recurse = true;
				continue;
			}
			if (kept) // a mode such as -w may only come first
				zl_show_usage();
		}
		argv[1 + kept++] = arg;
	}
	if (kept < 2)
		zl_show_usage();
	job.mode_text = argv[1];
	int status = 0;
	for (int i = 2; i <= kept; ++i) {
		job.operand = argv[i];
		if (!recursive_action(argv[i], job.recurse, false, false, change_mode, change_mode, &job))
			status = 1;
	}
	return status;
}
