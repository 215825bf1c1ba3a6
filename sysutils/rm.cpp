// rm: remove files, or trees with -r, through remove_file.
#include "zl.h"
#include "applets.h"

#include <sys/stat.h>

namespace {

// Whether path names the root directory itself ("/", "//", "/usr/.."),
// which is never removed recursively. A symbolic link to it is only a link.
bool is_root_directory(const char *path)
{
	struct stat st, root;
	return lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && stat("/", &root) == 0 &&
	       st.st_dev == root.st_dev && st.st_ino == root.st_ino;
}

} // namespace

int rm_main(int argc, char **argv)
{
	enum { OPT_f = 1 << 0, OPT_i = 1 << 1, OPT_R = 1 << 2, OPT_r = 1 << 3 };
	zl_opt_complementaly = "f-i:i-f";
	unsigned opts = zl_getopt_ulflags(argc, argv, "fiRr");
	argv += optind;
	if (!*argv) {
		if (opts & OPT_f)
			return 0;
		zl_show_usage();
	}
	int flags = ((opts & OPT_f) ? FT_FORCE : 0) | ((opts & OPT_i) ? FT_INTERACTIVE : 0) |
	            ((opts & (OPT_R | OPT_r)) ? FT_RECURSE : 0);
	int status = 0;
	for (; *argv; ++argv) {
		const char *base = zl_get_last_path_component(*argv);
		if (strcmp(base, ".") == 0 || strcmp(base, "..") == 0) {
			zl_error_msg("cannot remove `.' or `..'");
			status = 1;
		} else if ((flags & FT_RECURSE) && is_root_directory(*argv)) {
			zl_error_msg("it is dangerous to operate recursively on `%s'", *argv);
			status = 1;
		} else if (remove_file(*argv, flags) < 0) {
			status = 1;
		}
	}
	return status;
}
