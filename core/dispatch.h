// The dispatcher's process-wide state and an applet's way out: shared by
// dispatch, the `zelkova` applet, the diagnostics and the in-process
// runner. Applets reach none of it but through zl.h.
#pragma once
#include "zl.h"

// The table, generated from applets.def.
extern const zl_applet applets[];      // sorted by strcmp, then one all-zero entry
extern const unsigned zl_applet_count; // entries before the terminating one
extern const char usage_texts[];       // one NUL-terminated text per entry, in table order

extern const zl_applet *current_applet; // the entry being run, or whose usage zl_show_usage shows
extern int lookup_depth;                // calls of run_applet_by_name still open
extern int been_there_done_that;        // 1 once zelkova_main shifted argv or the listing is forced

// The process entry, called again by `zelkova` after it shifted argv: runs
// the applet named by argv[0]'s last component; never returns.
int zl_main(int argc, char **argv);
// Runs the applet of that name (--help handled here) and exits with its
// status; returns only when the name is not an applet, the outermost call
// having then run `zelkova` instead.
void run_applet_by_name(const char *name, int argc, char **argv);
// The table entry of that name, or null.
const zl_applet *lookup_applet(const char *name);

// Set while an applet runs in-process.
extern bool zl_inprocess_active;
// Ends the in-process run: zl_inprocess_run returns with status.
ZL_NORETURN void zl_inprocess_return(int status);

// The end of an applet: exit(status), or, while an applet runs
// in-process, the return from zl_inprocess_run with that status.
ZL_NORETURN inline void zl_exit(int status)
{
	if (zl_inprocess_active)
		zl_inprocess_return(status);
	exit(status);
}

// Flushes standard output before a diagnostic, errno kept. While an
// applet runs in-process, ends it instead when one of its writes found a
// pipe without a reader, where the program would have been killed; so the
// variadic diagnostics call this before va_start.
void zl_flush_before_message(void);
