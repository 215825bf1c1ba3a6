// ln: make hard or symbolic links.
#include "zl.h"
#include "applets.h"

#include <sys/stat.h>

namespace {

// Would replacing `link_path` destroy `target` itself? For a symbolic link
// the target text counts from the link's own directory.
bool link_replaces_target(const char *target, const char *link_path, bool symbolic)
{
	struct stat link_st, target_st;
	// With nothing at link_path there is nothing to destroy.
	if (lstat(link_path, &link_st) < 0)
		return false;
	char *resolved;
	// For target "b" and link_path "d/a" this compares "d/b", the file the new link would lead to.
	const char *slash = strrchr(link_path, '/');
	if (symbolic && *target != '/' && slash)
		zl_xasprintf(&resolved, "%.*s%s", (int)(slash - link_path + 1), link_path, target);
	else
		resolved = zl_xstrdup(target);
	bool same = false;
	if (lstat(resolved, &target_st) == 0)
		same = target_st.st_dev == link_st.st_dev && target_st.st_ino == link_st.st_ino;
	// The first comparison takes the target name itself; this one follows it, catching a target
	// that is a symbolic link leading to link_path.
	if (!same && stat(resolved, &target_st) == 0)
		same = target_st.st_dev == link_st.st_dev && target_st.st_ino == link_st.st_ino;
	free(resolved);
	return same;
}

} // namespace

int ln_main(int argc, char **argv)
{
	enum { OPT_s = 1 << 0, OPT_f = 1 << 1, OPT_n = 1 << 2 };
	unsigned opts = zl_getopt_ulflags(argc, argv, "sfn");
	argv += optind;
	argc -= optind;
	if (argc < 1)
		zl_show_usage();
	char *link_name = argv[argc - 1];
	int targets = argc - 1;
	if (argc == 1) {
		// A single operand is linked under its last component in the current directory; the copy
		// keeps argv[0] whole as the target.
		link_name = zl_xstrdup(argv[0]);
		link_name = zl_get_last_path_component(link_name);
		targets = 1;
	}
	bool symbolic = opts & OPT_s;
	bool into_directory = is_directory(link_name, !(opts & OPT_n), nullptr);
	if (targets > 1 && !into_directory) {
		// Several targets need a directory to hold their links: nothing
		// is made when the last operand is not one.
		struct stat st;
		// The lookup succeeded, so errno says nothing useful and is set here; after a failed
		// lookup its own error is reported.
		if ((opts & OPT_n ? lstat(link_name, &st) : stat(link_name, &st)) == 0)
			errno = ENOTDIR;
		zl_perror_msg("%s", link_name);
		return 1;
	}
	int status = 0;
	for (int i = 0; i < targets; ++i) {
		const char *target = argv[i];
		struct stat st;
		char *link_path = link_name;
		if (into_directory) {
			char *copy = zl_xstrdup(target);
			link_path = concat_path_file(link_name, zl_get_last_path_component(copy));
			free(copy);
		}
		// A hard link needs an existing target, while a symbolic one may dangle.
		if (!symbolic && stat(target, &st) < 0) {
			zl_perror_msg("%s", target);
			status = 1;
		} else if ((opts & OPT_f) && link_replaces_target(target, link_path, symbolic)) {
			zl_error_msg("`%s' and `%s' are the same file", target, link_path);
			status = 1;
		} else {
			// This comes after the same-file check, since unlinking first could remove the target.
			// A failed unlink is not reported here: the name still exists, so the link call below
			// fails and reports it.
			if (opts & OPT_f)
				unlink(link_path);
			if ((symbolic ? symlink(target, link_path) : link(target, link_path)) < 0) {
				zl_perror_msg("%s", link_path);
				status = 1;
			}
		}
		// Only the path built for a directory is owned by this pass; link_name serves every
		// target.
		if (link_path != link_name)
			free(link_path);
	}
	return status;
}
