// The trace line of -x, shared by the evaluator and the in-process capture.
#pragma once

// Writes PS4, the assignments and the words of a command to the shell's
// standard error (descriptor saved_err_fd).
void trace_command(char **assigns, char **argv);
