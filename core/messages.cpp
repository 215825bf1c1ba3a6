// Texts that several applets print, kept once.
#include "zl.h"
#include "version.h"

const char *const zl_msg_full_version = "Zelkova v1.00 (" ZL_BUILD_STAMP ") multi-call binary";
const char *const zl_msg_memory_exhausted = "memory exhausted";
// A format: it needs one string argument.
const char *const zl_msg_invalid_date = "invalid date `%s'";
const char *const zl_msg_write_error = "Write Error";
const char *const zl_msg_unknown = "(unknown)";
const char *const zl_msg_can_not_create_raw_socket = "can`t create raw socket";
const char *const zl_msg_perm_denied_are_you_root = "permission denied. (are you root?)";
// zl_wfopen_input knows this text by its address, so pass this pointer and not a copy.
const char *const zl_msg_standard_input = "standard input";
const char *const zl_msg_standard_output = "standard output";
// The leading '-' marks a login shell by convention; zl_main skips it.
const char *const zl_default_login_shell = "-/bin/sh";
