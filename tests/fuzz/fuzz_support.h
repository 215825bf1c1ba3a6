// What every fuzz target shares: a run of product code that may end in
// exit(), a scratch directory, an unprivileged user, and a small fake
// network and clock for the daemons, all active only inside a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Once, from LLVMFuzzerInitialize: standard output to /dev/null, the
// working directory a scratch directory of the target's own (FUZZ_SCRATCH,
// or one under /tmp), and root given up for nobody, so that a fuzzed
// script writing to a file can harm nothing outside it.
void fuzz_init(const char *target);
// The scratch directory (absolute).
const char *fuzz_scratch(void);

// Runs body(arg) as the program under test. An exit() inside it returns
// here (false). Then cleanup (if any) runs the same way, to release what
// the program would have released at its end; then the descriptors left
// open are closed and stdio is flushed.
bool fuzz_run(void (*body)(void *), void *arg, void (*cleanup)(void) = nullptr);

// What a program allocates and never frees is released at its exit; so
// after a run every block allocated inside it and still allocated is
// freed (the sweep), unless fuzz_sweep_after_run is cleared: where blocks
// outlive a run on purpose (the target sweeps when it knows it may), or
// where a leak is a finding (a daemon's message path).
extern bool fuzz_sweep_after_run;
void fuzz_sweep(void);
// A block of the last run that is kept, not swept.
void fuzz_untrack(const void *p);

// For an interpreter, whose program may run without end: body(arg) runs
// under fuzz_run in a child process with stdin_fd (if not -1) as its
// standard input, ended when it passes `seconds` or holds more than
// max_live bytes, both ends as designed; its coverage comes back to the
// fuzzer. A child that the sanitizers or a signal ended is a finding: the
// fuzzer stops there (the child has saved the input already). Inside a
// run, system() and popen() start nothing.
void fuzz_run_bounded(void (*body)(void *), void *arg, unsigned seconds, size_t max_live,
                      int stdin_fd);

// Inside a run, fopen and setmntent of this path read these bytes
// instead (null: none).
void fuzz_map_file(const char *path, const uint8_t *data, size_t size);

// A stream reading these bytes (fmemopen cannot hold none).
FILE *fuzz_open_bytes(const uint8_t *data, size_t size);

// The fake network inside a run: socket() gives a descriptor on
// /dev/null, bind, connect and chroot succeed, send() swallows the bytes,
// recv() and recvmsg() take the queued datagrams in turn, and pselect()
// reports a queued datagram at once or else lets the wait pass on the
// fake monotonic clock without sleeping.
void fuzz_queue_datagrams(const uint8_t *data, size_t size); // each: 2-byte length, bytes
// read() of a socket made inside the run takes these bytes, at most piece
// at a time, then meets the end of the connection; names other than
// numeric addresses are not found.
void fuzz_queue_stream(const uint8_t *data, size_t size, size_t piece);

// Runs an applet's entry function with the input as its command line
// (fuzz_argv), under fuzz_run.
bool fuzz_run_main(int (*main_fn)(int, char **), const char *name, const uint8_t *data, size_t size,
                   int max_words);

// Splits the fuzzer's input at the first occurrence of sep: the part
// before it and the rest (the rest empty when sep is absent).
struct fuzz_split {
	const uint8_t *head, *tail;
	size_t head_size, tail_size;
};
fuzz_split fuzz_split_at(const uint8_t *data, size_t size, uint8_t sep);

// Whether the bytes hold a repetition bound above 64 ("x\{,3000\}"): the
// C library's matcher takes time and memory by the bound, which is the
// writer's choice and no fault of ours, so such inputs are skipped.
bool fuzz_heavy_regex(const uint8_t *data, size_t size);

// A NUL-ended copy of size bytes (free it).
char *fuzz_strndup(const uint8_t *data, size_t size);

// The input as a command line: argv[0] is name, then one word per
// NUL-separated piece (at most max_words), null-ended. One allocation:
// free(argv) releases it all.
char **fuzz_argv(const char *name, const uint8_t *data, size_t size, int max_words, int *argc);
