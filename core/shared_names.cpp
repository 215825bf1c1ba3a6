// Paths and keywords that several applets share.
#include "zl.h"

const char *const zl_path_mtab_file = "/proc/mounts";
const char *const zl_INET_default = "default";
