// Zelkova: shared declarations of the multi-call core.
//
// Every applet includes this header. It holds the applet table types,
// the diagnostics, option and number parsing, and the memory, string and
// I/O helpers that all applets share.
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

typedef int (*zl_applet_entry)(int argc, char **argv);

struct zl_applet {
	const char *name;         // null in the terminating entry
	zl_applet_entry entry;
	unsigned char codes;      // link-directory code (high nibble), set-uid code (low nibble)
};

extern const char *zl_applet_name;

ZL_NORETURN void zl_show_usage(void);
int get_terminal_width_height(int fd, int *width, int *height);

// ----------------------------------------------------------- diagnostics

extern int zl_default_error_retval;

extern const char *const zl_msg_full_version;
extern const char *const zl_msg_memory_exhausted;
extern const char *const zl_msg_invalid_date;
extern const char *const zl_msg_write_error;
extern const char *const zl_msg_unknown;
extern const char *const zl_msg_can_not_create_raw_socket;
extern const char *const zl_msg_perm_denied_are_you_root;
extern const char *const zl_msg_standard_input;
extern const char *const zl_msg_standard_output;
extern const char *const zl_default_login_shell;

void zl_verror_msg(const char *fmt, va_list ap);
void zl_error_msg(const char *fmt, ...) ZL_PRINTF(1, 2);
ZL_NORETURN void zl_error_msg_and_die(const char *fmt, ...) ZL_PRINTF(1, 2);
void zl_vperror_msg(const char *fmt, va_list ap);
void zl_perror_msg(const char *fmt, ...) ZL_PRINTF(1, 2);
ZL_NORETURN void zl_perror_msg_and_die(const char *fmt, ...) ZL_PRINTF(1, 2);
void zl_perror_nomsg(void);
ZL_NORETURN void zl_perror_nomsg_and_die(void);
void zl_vherror_msg(const char *fmt, va_list ap);
ZL_NORETURN void zl_herror_msg_and_die(const char *fmt, ...) ZL_PRINTF(1, 2);
void zl_warn_ignoring_args(int count);
int zl_xferror(FILE *fp, const char *name);
int zl_xferror_stdout(void);
int zl_xfflush_stdout(void);
ZL_NORETURN void zl_fflush_stdout_and_exit(int status);
int zl_fclose_nonstdin(FILE *fp);
int zl_vfprintf(FILE *fp, const char *fmt, va_list ap);
int zl_printf(const char *fmt, ...) ZL_PRINTF(1, 2);

// ------------------------------------------------- options and numbers

struct llist_node {
	char *data;
	llist_node *link;
};
llist_node *llist_add_to(llist_node *head, char *data);

extern const char *zl_opt_complementaly;
extern const struct option *zl_applet_long_options;
#define ZL_OPT_CONFLICT 0x80000000u

uint32_t zl_getopt_ulflags(int argc, char **argv, const char *optstring, ...);

struct zl_suffix_mult {
	const char *suffix;
	unsigned int mult;
};

long zl_xgetlarg(const char *arg, int base, long lower, long upper);
unsigned long zl_xgetularg_bnd_sfx(const char *arg, int base, unsigned long lower,
                                   unsigned long upper, const zl_suffix_mult *suffixes);
unsigned long zl_xgetularg_bnd(const char *arg, int base, unsigned long lower, unsigned long upper);
unsigned long zl_xgetularg10_bnd(const char *arg, unsigned long lower, unsigned long upper);
unsigned long zl_xgetularg10(const char *arg);
int safe_strtoul(const char *arg, unsigned long *value);

// ------------------------------------------------------------ memory

void *xmalloc(size_t size);
void *xrealloc(void *ptr, size_t size);
void *xcalloc(size_t nmemb, size_t size);
char *zl_xstrdup(const char *s);
char *zl_xstrndup(const char *s, int n);
int zl_xasprintf(char **out, const char *fmt, ...) ZL_PRINTF(2, 3);

// ----------------------------------------------------- strings, paths

char *last_char_is(const char *s, int c);
void chomp(char *s);
char *safe_strncpy(char *dst, const char *src, size_t size);
char *zl_skip_whitespace(const char *s);
size_t zl_strlen(const char *s);
char *concat_path_file(const char *path, const char *filename);
char *concat_subpath_file(const char *path, const char *filename);
char *zl_get_last_path_component(char *path);
char zl_process_escape_sequence(const char **ptr);

// -------------------------------------------------------------- I/O

ssize_t safe_read(int fd, void *buf, size_t count);
ssize_t safe_write(int fd, const void *buf, size_t count);
ssize_t zl_full_read(int fd, void *buf, size_t count);
ssize_t zl_full_write(int fd, const void *buf, size_t count);
ssize_t zl_xread(int fd, void *buf, size_t count);
void zl_xread_all(int fd, void *buf, size_t count);
unsigned char zl_xread_char(int fd);
off_t zl_copyfd_eof(int src_fd, int dst_fd);
int zl_xopen(const char *pathname, int flags);
FILE *zl_xfopen(const char *path, const char *mode);
FILE *zl_wfopen(const char *path, const char *mode);
FILE *zl_wfopen_input(const char *path);
char *zl_get_line_from_file(FILE *file);
char *zl_get_chomped_line_from_file(FILE *file);
int zl_xprint_and_close_file(FILE *file);
int zl_xprint_file_by_name(const char *filename);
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

int copy_file(const char *source, const char *dest, int flags);
int remove_file(const char *path, int flags);
// A directory action run before the descent returns this for success
// without a visit of the directory's contents.
enum { ZL_ACTION_PRUNE = 2 };
int recursive_action(const char *path, bool recurse, bool follow_links, bool depth_first,
                     int (*file_action)(const char *path, struct stat *st, void *data),
                     int (*dir_action)(const char *path, struct stat *st, void *data), void *data);
int zl_make_directory(char *path, long mode, int flags);
// What cp_mv_stat2 found; the directory value has the exists bit too.
enum {
	ZL_STAT_FAILED = -1,   // stat failed for another reason than ENOENT; reported
	ZL_STAT_MISSING = 0,
	ZL_STAT_EXISTS = 1,    // anything but a directory
	ZL_STAT_DIRECTORY = 3,
};
int cp_mv_stat2(const char *path, struct stat *st, int (*stat_fn)(const char *, struct stat *));
int cp_mv_stat(const char *path, struct stat *st);
bool is_directory(const char *path, bool follow_links, struct stat *st);
struct mntent *find_mount_point(const char *path, const char *table);
char *find_real_root_device_name(void);
char *xgetcwd(void);
char *xreadlink(const char *path);
char *zl_simplify_path(const char *path);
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

// Symbolic ("u+x,go-w") or octal mode text applied to *mode; 0 when invalid.
int zl_parse_mode(const char *text, mode_t *mode);
// The ten-character mode column of ls, in a buffer the next call overwrites.
const char *zl_mode_string(mode_t mode);
// -m MODE of mkfifo and mknod: the mode for the new node.
mode_t getopt_mk_fifo_nod(int argc, char **argv);

// Size > 0: the name copied into buffer (or the id printed there, result
// null); size 0: the name or null; size < 0: the name, or die "unknown uid".
char *my_getug(char *buffer, const char *name, long id, int size, char letter);
char *my_getpwuid(char *buffer, long uid, int size);
char *my_getgrgid(char *buffer, long gid, int size);

// "1.5k" and the like (unit 0), or the value in display units, static buffer.
const char *make_human_readable_str(unsigned long long size, unsigned long block_size,
                                    unsigned long display_unit);
// Signal name to number (text given) or number to name (text null); start 0
// admits EXIT, a negative start returns the number as text. Null: unknown.
const char *u_signal_names(const char *text, int *signo, int start);
// The kernel release a.b.c as a*65536 + b*256 + c, or 0.
int get_kernel_revision(void);
// The login banner file with its escapes expanded, on standard output.
void print_login_issue(const char *issue_file, const char *tty_name);

hostent *xgethostbyname(const char *name);
void zl_lookup_host(sockaddr_in *addr, const char *host);
// Port number or service name, in network byte order; default_port is in host order.
uint16_t zl_lookup_port(const char *port, const char *protocol, uint16_t default_port);
int xconnect(const sockaddr_in *addr);
void xregcomp(regex_t *preg, const char *pattern, int flags);

