// Running one of the brief, stateless applets inside the calling process
// (the shell) as if it had been started as a program.
#pragma once
#include "zl.h"

// The entry of name when it is an applet that may run in-process, else null.
const zl_applet *zl_inprocess_applet(const char *name);

// Runs applet with argc and argv (which it may write into) and returns the
// status a wait for the program would have given: its exit status, or
// death by SIGPIPE when it wrote to a pipe without a reader. Standard
// output is flushed and left clean; the caller's signal mask, stdout error
// indicator, applet name and option-scanner state are as before.
// pipe_handled: SIGPIPE is ignored or has zl_inprocess_pipe_catcher as its handler,
// so it need not be held while the applet runs.
int zl_inprocess_run(const zl_applet *applet, int argc, char **argv, bool pipe_handled);

// A SIGPIPE handler that acts as the default action (the process ends by
// the signal) except while an applet runs in-process, where it ends only
// the applet.
void zl_inprocess_pipe_catcher(int signo);
