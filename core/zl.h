// Zelkova: shared declarations of the multi-call core.
//
// Every applet includes this header. It holds the applet table types,
// the diagnostics, option and number parsing, and the memory, string, I/O,
// file-tree and lookup helpers that all applets share; the dispatcher's
// own state is in dispatch.h. Unless said otherwise a helper that returns
// new text leaves freeing it to the caller, and a helper ends the process
// only where its comment says that it dies, exits or shows the usage.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <sys/types.h>
#include <unistd.h>

#define ZL_NORETURN [[noreturn]]
#define ZL_PRINTF(f, a) __attribute__((format(printf, f, a)))

// ---------------------------------------------------------------- applets

// An applet's entry: its result is the exit status of the process.
typedef int (*zl_applet_entry)(int argc, char **argv);

struct zl_applet {
	const char *name;         // null in the terminating entry
	zl_applet_entry entry;
	unsigned char codes;      // link-directory code (high nibble), set-uid code (low nibble)
};

// The name the running applet was started under, the table's copy once it
// is found; every diagnostic begins with it.
extern const char *zl_applet_name;

// The version banner and the running applet's usage text (or "No help
// available.") on standard error; exits with zl_default_error_retval.
ZL_NORETURN void zl_show_usage(void);
// The window size of the terminal on fd, stored through the non-null
// pointers; 80 columns and 24 rows where there is none or it is below 2.
// Returns the width.
int get_terminal_width_height(int fd, int *width, int *height);

// ----------------------------------------------------------- diagnostics

// The exit status of every _and_die form below and of zl_show_usage: 1
// unless the applet changes it before it starts work.
extern int zl_default_error_retval;

// Texts several applets print, one copy each.
extern const char *const zl_msg_full_version;      // the version banner
extern const char *const zl_msg_memory_exhausted;
extern const char *const zl_msg_invalid_date;      // a format taking the text
extern const char *const zl_msg_write_error;
extern const char *const zl_msg_unknown;
extern const char *const zl_msg_can_not_create_raw_socket;
extern const char *const zl_msg_perm_denied_are_you_root;
extern const char *const zl_msg_standard_input;    // zl_wfopen_input knows this very object
extern const char *const zl_msg_standard_output;
extern const char *const zl_default_login_shell;   // "-/bin/sh"; skip the '-' for the path

// The messages go to standard error as "applet: text" after standard
// output is flushed; there, while an applet runs in-process, a write that
// found a pipe without a reader ends the applet before anything is
// printed (see zl_flush_before_message). The _and_die forms exit through zl_exit with
// zl_default_error_retval. A null format of the perror and herror forms
// counts as the empty text, which then takes no ": " separator.

// The text without a newline.
void zl_verror_msg(const char *fmt, va_list ap);
// The text and a newline.
void zl_error_msg(const char *fmt, ...) ZL_PRINTF(1, 2);
ZL_NORETURN void zl_error_msg_and_die(const char *fmt, ...) ZL_PRINTF(1, 2);
// The text, ": " and strerror of errno as it was on entry, and a newline.
void zl_vperror_msg(const char *fmt, va_list ap);
void zl_perror_msg(const char *fmt, ...) ZL_PRINTF(1, 2);
ZL_NORETURN void zl_perror_msg_and_die(const char *fmt, ...) ZL_PRINTF(1, 2);
// Only the applet name and the errno text.
void zl_perror_nomsg(void);
ZL_NORETURN void zl_perror_nomsg_and_die(void);
// The text, ": " and the resolver's text for h_errno, and a newline.
void zl_vherror_msg(const char *fmt, va_list ap);
ZL_NORETURN void zl_herror_msg_and_die(const char *fmt, ...) ZL_PRINTF(1, 2);
// "ignoring all arguments" in the perror form when count is not 0.
void zl_warn_ignoring_args(int count);
// Dies with the name as the message when fp's error indicator is set;
// returns 0 otherwise.
int zl_xferror(FILE *fp, const char *name);
int zl_xferror_stdout(void);
// Flushes standard output; 0, or dies in the perror form.
int zl_xfflush_stdout(void);
// Flushes standard output and exits with status, or with
// zl_default_error_retval when the flush fails.
ZL_NORETURN void zl_fflush_stdout_and_exit(int status);
// fclose unless fp is standard input (then 0); the fclose result.
int zl_fclose_nonstdin(FILE *fp);
// vfprintf that also sets fp's error indicator when it fails; its count.
int zl_vfprintf(FILE *fp, const char *fmt, va_list ap);
int zl_printf(const char *fmt, ...) ZL_PRINTF(1, 2);

// ------------------------------------------------- options and numbers

// The shared list of texts; the nodes come from xmalloc.
struct llist_node {
	char *data;
	llist_node *link;
};
// A new node holding data in front of head; the new head. A list so built
// holds its texts in the reverse of the order they were added.
llist_node *llist_add_to(llist_node *head, char *data);

// The rules for the next zl_getopt_ulflags call (null: none): groups
// "X-YZ" (X clears Y and Z), "X~Y" (conflict), "X*" (collect a list)
// separated by ':'. An applet sets it before parsing.
extern const char *zl_opt_complementaly;
// The long options of the next call, ended by an all-zero record; by
// default only that record.
extern const struct option *zl_applet_long_options;
// The result bit set when an option met one it conflicts with.
#define ZL_OPT_CONFLICT 0x80000000u

// One bit per option letter in optstring order (bit 0 first; a leading '+'
// or '-' and the colons not counted). Each option that takes an argument
// has a char ** (a llist_node ** when it collects a list) among the
// variadic arguments, in optstring order, which receives the argument;
// the texts stay in argv. Leaves optind at the first operand. An unknown
// option or a missing argument shows the usage and exits.
uint32_t zl_getopt_ulflags(int argc, char **argv, const char *optstring, ...);

// A suffix table entry of zl_xgetularg_bnd_sfx; a null suffix ends the table.
struct zl_suffix_mult {
	const char *suffix;
	unsigned int mult;
};

// The parse-or-die family: text that is not a whole number in the base,
// has leading blanks, lies outside lower..upper, or (the unsigned forms)
// is negative or beyond 32 bits shows the usage and exits. errno is kept.
long zl_xgetlarg(const char *arg, int base, long lower, long upper);
// The number may end in one suffix of the table, which multiplies it.
unsigned long zl_xgetularg_bnd_sfx(const char *arg, int base, unsigned long lower,
                                   unsigned long upper, const zl_suffix_mult *suffixes);
unsigned long zl_xgetularg_bnd(const char *arg, int base, unsigned long lower, unsigned long upper);
unsigned long zl_xgetularg10_bnd(const char *arg, unsigned long lower, unsigned long upper);
// Base 10, 0 to 4294967295.
unsigned long zl_xgetularg10(const char *arg);
// strtoul in base 0 into *value, whatever follows the number; 0 when the
// whole text was a number, else 1 (errno then as strtoul left it).
int safe_strtoul(const char *arg, unsigned long *value);

// ------------------------------------------------------------ memory

// The allocation wrappers die with "memory exhausted" instead of returning
// null; a size of 0 may still give null. The caller frees what they return.
void *xmalloc(size_t size);
void *xrealloc(void *ptr, size_t size);
void *xcalloc(size_t nmemb, size_t size);
// A copy of s, or null for null.
char *zl_xstrdup(const char *s);
// A copy of at most n characters of s; a null s dies.
char *zl_xstrndup(const char *s, int n);
// The formatted text, newly allocated, in *out; its length. Dies on failure.
int zl_xasprintf(char **out, const char *fmt, ...) ZL_PRINTF(2, 3);

// ----------------------------------------------------- strings, paths

// The last character of s when it is c, else null (also for null or "").
char *last_char_is(const char *s, int c);
// Removes one trailing newline.
void chomp(char *s);
// At most size-1 characters and always a NUL at dst[size-1]; dst.
char *safe_strncpy(char *dst, const char *src, size_t size);
// The first character of s that is not white space.
char *zl_skip_whitespace(const char *s);
size_t zl_strlen(const char *s);
// New text: path, a '/' unless path ends in one, and filename without its
// leading slashes; a null path counts as "". The caller frees it.
char *concat_path_file(const char *path, const char *filename);
// The same, but null when filename is "." or "..".
char *concat_subpath_file(const char *path, const char *filename);
// The last component of path, in path itself, whose trailing slashes are
// cut off; "/" for slashes only.
char *zl_get_last_path_component(char *path);
// The byte of the backslash escape at *ptr (just past the backslash):
// octal, \x hex, or one of "abfnrtv\\"; *ptr is moved past what it took.
// Nothing valid: a backslash, *ptr where it was.
char zl_process_escape_sequence(const char **ptr);

// -------------------------------------------------------------- I/O

// read() after waiting for input, repeated when interrupted. With TMOUT a
// positive number of seconds, that long without input prints "Shell
// exited due to idle timeout" and exits 0.
ssize_t safe_read(int fd, void *buf, size_t count);
// write(), repeated when interrupted.
ssize_t safe_write(int fd, const void *buf, size_t count);
// Reads until count bytes or end of input: the bytes read, or the failed
// read's negative result.
ssize_t zl_full_read(int fd, void *buf, size_t count);
// Writes all count bytes: count, or the failed write's negative result.
ssize_t zl_full_write(int fd, const void *buf, size_t count);
// read(); a failure dies with "Read error".
ssize_t zl_xread(int fd, void *buf, size_t count);
// Exactly count bytes; end of input first dies with "Short read".
void zl_xread_all(int fd, void *buf, size_t count);
unsigned char zl_xread_char(int fd);
// Copies src_fd to its end into dst_fd (only reads when dst_fd < 0): the
// bytes copied, or -1 after "Read error" or "Write Error" is reported.
off_t zl_copyfd_eof(int src_fd, int dst_fd);
// open() with mode 0777; dies with the path on failure.
int zl_xopen(const char *pathname, int flags);
// fopen(); dies with the path on failure.
FILE *zl_xfopen(const char *path, const char *mode);
// fopen(); on failure reports the path and returns null with errno 0.
FILE *zl_wfopen(const char *path, const char *mode);
// stdin for "", "-" or zl_msg_standard_input, else zl_wfopen for reading.
FILE *zl_wfopen_input(const char *path);
// The next line with its newline (without it for the chomped form), newly
// allocated for the caller to free; a NUL byte ends a line too. Null at
// end of input or after a read error.
char *zl_get_line_from_file(FILE *file);
char *zl_get_chomped_line_from_file(FILE *file);
// The rest of file on standard output (flushed first), then fclose's
// result; a failed copy exits with zl_default_error_retval.
int zl_xprint_and_close_file(FILE *file);
// The same for a file by name: 0, or -1 when it cannot be opened (reported).
int zl_xprint_file_by_name(const char *filename);
// Reads a line from standard input: 1 when its first non-blank is y or Y.
int zl_ask_confirmation(void);

// ------------------------------------------------------------ file trees

// Flags of copy_file, remove_file and zl_make_directory.
enum {
	FT_PRESERVE_STATUS = 1, // copy: times, owner, group and mode of the source
	FT_DEREFERENCE = 2,     // copy: follow a symbolic link given as source
	FT_RECURSE = 4,         // copy, remove: descend; make directory: parents too
	FT_FORCE = 8,           // copy: replace what is in the way; remove: no complaints
	FT_INTERACTIVE = 16,    // ask before overwriting or removing
};

struct stat;
struct mntent;

// The tree operations report every failure themselves, go on with the
// rest of a directory after one, and never exit.

// Copies source to dest (a whole tree with FT_RECURSE): 0, or -1 when
// anything failed.
int copy_file(const char *source, const char *dest, int flags);
// Removes path (a whole tree with FT_RECURSE): 0, or -1 when anything
// failed; a declined question counts as success.
int remove_file(const char *path, int flags);
// A directory action run before the descent returns this for success
// without a visit of the directory's contents.
enum { ZL_ACTION_PRUNE = 2 };
// Calls file_action for each non-directory and dir_action for each
// directory under path (before its contents, or after with depth_first),
// each with its path, stat record and data, non-zero for success; a
// missing action counts as success. 1, or 0 when a stat, a read or an
// action failed.
int recursive_action(const char *path, bool recurse, bool follow_links, bool depth_first,
                     int (*file_action)(const char *path, struct stat *st, void *data),
                     int (*dir_action)(const char *path, struct stat *st, void *data), void *data);
// Makes the directory path (and its parents with FT_RECURSE) with mode,
// or 0777 less the umask for -1; path is cut and restored meanwhile.
// 0 (with FT_RECURSE also when it exists already); -1 after a report.
int zl_make_directory(char *path, long mode, int flags);
// What cp_mv_stat2 found; the directory value has the exists bit too.
enum {
	ZL_STAT_FAILED = -1,   // stat failed for another reason than ENOENT; reported
	ZL_STAT_MISSING = 0,
	ZL_STAT_EXISTS = 1,    // anything but a directory
	ZL_STAT_DIRECTORY = 3,
};
// Fills *st through stat_fn (stat or lstat); one of ZL_STAT_*.
int cp_mv_stat2(const char *path, struct stat *st, int (*stat_fn)(const char *, struct stat *));
// cp_mv_stat2 with stat.
int cp_mv_stat(const char *path, struct stat *st);
// Whether path (its target with follow_links) is a directory; fills *st
// when st is given. A failed stat is false and not reported.
bool is_directory(const char *path, bool follow_links, struct stat *st);
// The entry of the mount table file that holds path, or null. The record
// is the C library's, overwritten by the next mount-table read.
struct mntent *find_mount_point(const char *path, const char *table);
// "/dev/NAME" of the block device holding "/", or "/dev/root"; newly
// allocated for the caller to free.
char *find_real_root_device_name(void);
// The current directory, newly allocated; null after a report.
char *xgetcwd(void);
// The target of the symbolic link, newly allocated; null after a report.
char *xreadlink(const char *path);
// path made absolute, with "." and ".." resolved and slashes collapsed;
// newly allocated.
char *zl_simplify_path(const char *path);
// open() with O_NONBLOCK added and mode 0600, up to five tries, the
// caller's flags set back afterwards: the descriptor, or the last negative
// result; nothing is reported.
int device_open(const char *device, int flags);
// The entries of a directory but "." and "..", ended by one with a null
// name, in one allocation for free(); null with errno set if the directory
// cannot be opened. The type is the d_type the file system gave (DT_UNKNOWN
// when it gives none). Reading them all first keeps no directory open
// while the caller descends, so deep trees need no descriptor per level.
struct zl_dir_entry {
	const char *name;
	unsigned char type;
};
zl_dir_entry *zl_read_dir(const char *path);

// ------------------------------------- modes, users, signals and hosts

#include <regex.h>

struct sockaddr_in;
struct hostent;

extern const char *const zl_path_mtab_file; // the mount table df, mount and umount read
extern const char *const zl_INET_default;   // the route keyword for 0.0.0.0

// Symbolic ("u+x,go-w") or octal mode text applied to *mode: 1, or 0 when
// invalid, *mode then unchanged. Prints nothing.
int zl_parse_mode(const char *text, mode_t *mode);
// The ten-character mode column of ls, in a buffer the next call overwrites.
const char *zl_mode_string(mode_t mode);
// -m MODE of mkfifo and mknod: the mode for the new node (0666 without
// it; with it the umask is set to 0). A bad option or mode shows the usage.
mode_t getopt_mk_fifo_nod(int argc, char **argv);

// Size > 0: the name copied into buffer (or the id printed there, result
// null); size 0: the name or null; size < 0: the name, or die "unknown uid".
char *my_getug(char *buffer, const char *name, long id, int size, char letter);
// my_getug with the user's or the group's name.
char *my_getpwuid(char *buffer, long uid, int size);
char *my_getgrgid(char *buffer, long gid, int size);

// "1.5k" and the like (unit 0), or the value in display units, static buffer.
const char *make_human_readable_str(unsigned long long size, unsigned long block_size,
                                    unsigned long display_unit);
// Signal name to number (text given) or number to name (text null); start 0
// admits EXIT, a negative start returns the number as text. Null: unknown.
// The text is in a static buffer the next call overwrites.
const char *u_signal_names(const char *text, int *signo, int start);
// The kernel release a.b.c as a*65536 + b*256 + c, or 0 after a report.
int get_kernel_revision(void);
// The login banner file with its escapes expanded, on standard output;
// nothing but "\r\n" when it cannot be opened.
void print_login_issue(const char *issue_file, const char *tty_name);

// The resolver's entry for the host; an unknown host dies with the
// resolver's text.
hostent *xgethostbyname(const char *name);
// *addr cleared and set to the first IPv4 address of host; dies as
// xgethostbyname.
void zl_lookup_host(sockaddr_in *addr, const char *host);
// Port number or service name, in network byte order; default_port is in host order.
uint16_t zl_lookup_port(const char *port, const char *protocol, uint16_t default_port);
// A TCP socket connected to addr; dies with "Unable to connect to remote
// host (ADDRESS)" and the errno text on failure.
int xconnect(const sockaddr_in *addr);
// regcomp(); a failure dies with "xregcomp: " and regerror's text.
void xregcomp(regex_t *preg, const char *pattern, int flags);

// ------------------------------------------------ whole-file reading

// Everything left to read on fd, in malloc'd memory the caller frees, with
// a NUL after the *length bytes. Null on a read error, with errno set.
char *zl_read_fd_to_end(int fd, size_t *length);
