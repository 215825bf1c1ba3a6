// cp: copy files, or trees with -R, through copy_file.
#include "zl.h"
#include "applets.h"

#include <sys/stat.h>

int cp_main(int argc, char **argv)
{
	enum {
		OPT_p = 1 << 0, OPT_d = 1 << 1, OPT_R = 1 << 2, OPT_f = 1 << 3, OPT_i = 1 << 4,
		FLAG_BITS = OPT_p | OPT_d | OPT_R | OPT_f | OPT_i, // -a and -r only imply others
	};
	static_assert((int)OPT_p == FT_PRESERVE_STATUS && (int)OPT_d == FT_DEREFERENCE
	              && (int)OPT_R == FT_RECURSE && (int)OPT_f == FT_FORCE && (int)OPT_i == FT_INTERACTIVE);
	zl_opt_complementaly = "apdR:rR";
	// The option bits are the file-tree flags, but -d means "do not
	// dereference", so that one bit reads inverted.
	int flags = (zl_getopt_ulflags(argc, argv, "pdRfiar") ^ OPT_d) & FLAG_BITS;
	argv += optind;
	argc -= optind;
	if (argc < 2)
		zl_show_usage();
	char *dest = argv[argc - 1];

	if (argc == 2) {
		struct stat source_st, dest_st;
		int source_kind = cp_mv_stat2(argv[0], &source_st, (flags & FT_DEREFERENCE) ? stat : lstat);
		if (source_kind < 0)
			return 1;
		int dest_kind = cp_mv_stat(dest, &dest_st);
		if (dest_kind < 0)
			return 1;
		bool whole_dest = (source_kind != ZL_STAT_DIRECTORY && dest_kind != ZL_STAT_DIRECTORY) ||
		                  (source_kind == ZL_STAT_DIRECTORY && (flags & FT_RECURSE) && dest_kind == ZL_STAT_MISSING);
		if (whole_dest)
			return copy_file(argv[0], dest, flags) < 0;
	}
	int status = 0;
	for (int i = 0; i < argc - 1; ++i) {
		char *target = concat_path_file(dest, zl_get_last_path_component(argv[i]));
		if (copy_file(argv[i], target, flags) < 0)
			status = 1;
		free(target);
	}
	return status;
}
