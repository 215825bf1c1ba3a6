// The fuzz targets' shared harness; see fuzz_support.h. The C library
// functions defined here take the place of the library's own in the
// whole fuzz program; outside a run they pass every call on to it.
#include "fuzz_support.h"
#include "dispatch.h"

#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <mntent.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sanitizer/allocator_interface.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

enum { FD_SCAN = 256 };

namespace {

bool inside;       // in product code, under fuzz_run
pthread_t run_thread; // the thread that runs it: only its blocks are swept
sigjmp_buf exit_jump;
char scratch[512];

const char *mapped_path;
const uint8_t *mapped_data;
size_t mapped_size;

const uint8_t *queue;
size_t queue_left;
long long clock_offset_ns; // the waits that passed without sleeping

const uint8_t *stream;
size_t stream_left, stream_piece;
bool fake_socket[FD_SCAN]; // descriptors socket() gave inside the run

// The blocks allocated inside a run and not yet freed: an open-addressed
// set of addresses (null: empty, TOMB: removed). The hooks run inside
// the allocator, so the set allocates nothing.
enum { TRACK_SLOTS = 1 << 20 };
void **tracked;
size_t *filled;      // the slots filled since the last clear, tombstones too
size_t tracked_used; // how many
bool tracking_full;
void *const TOMB = (void *)1;

size_t slot_of(const void *p)
{
	return ((uintptr_t)p >> 4) * 0x9E3779B97F4A7C15ull >> 44 & (TRACK_SLOTS - 1);
}

// In a bounded run's child: the live bytes and the bound on them.
bool in_child;
size_t child_live, child_limit;
void child_done(void);

void on_malloc(const volatile void *p, size_t size)
{
	if (in_child && p && (child_live += size) > child_limit)
		child_done(); // past its memory bound: the run ends as designed
	// The fuzzer's own threads allocate too (a thread's start-up data): what
	// they allocate is theirs to free, never the sweep's.
	if (!inside || !p || !pthread_equal(pthread_self(), run_thread))
		return;
	if (tracked_used >= TRACK_SLOTS / 2) {
		tracking_full = true; // too many to keep track of: this run sweeps nothing
		return;
	}
	size_t i = slot_of((const void *)p);
	while (tracked[i] && tracked[i] != TOMB)
		i = (i + 1) & (TRACK_SLOTS - 1);
	if (!tracked[i])
		filled[tracked_used++] = i;
	tracked[i] = (void *)p;
}

void untrack(const void *p)
{
	if (!tracked || !p)
		return;
	for (size_t i = slot_of(p); tracked[i]; i = (i + 1) & (TRACK_SLOTS - 1))
		if (tracked[i] == p) {
			tracked[i] = TOMB;
			return;
		}
}

void on_free(const volatile void *p)
{
	if (in_child && p)
		child_live -= __sanitizer_get_allocated_size((const void *)p);
	if (pthread_equal(pthread_self(), run_thread))
		untrack((const void *)p);
}

void clear_tracked(void)
{
	for (size_t k = 0; k < tracked_used; ++k)
		tracked[filled[k]] = nullptr;
	tracked_used = 0;
	tracking_full = false;
}

template <typename F> F real(const char *name)
{
	return (F)dlsym(RTLD_NEXT, name);
}

// Takes the next queued datagram: its bytes and length, false when none.
bool next_datagram(const uint8_t **p, size_t *len)
{
	if (queue_left < 2)
		return false;
	size_t n = (size_t)queue[0] << 8 | queue[1];
	queue += 2;
	queue_left -= 2;
	if (n > queue_left)
		n = queue_left;
	*p = queue;
	*len = n;
	queue += n;
	queue_left -= n;
	return true;
}

} // namespace

bool fuzz_sweep_after_run = true;

void fuzz_untrack(const void *p)
{
	untrack(p);
}

void fuzz_sweep(void)
{
	if (tracking_full) {
		clear_tracked();
		return;
	}
	for (size_t k = 0; k < tracked_used; ++k) {
		void *p = tracked[filled[k]];
		if (p && p != TOMB) {
			tracked[filled[k]] = TOMB;
			free(p);
		}
	}
	clear_tracked();
}

void fuzz_init(const char *target)
{
	// The applet a target runs, as the dispatcher would set it: a refused
	// command line shows its usage. Null for targets that are no applet.
	current_applet = lookup_applet(target);
	int null_fd = open("/dev/null", O_RDWR);
	if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0 || dup2(null_fd, STDIN_FILENO) < 0) {
		perror("fuzz: /dev/null");
		abort();
	}
	close(null_fd);
	const char *dir = getenv("FUZZ_SCRATCH");
	if (dir && *dir) {
		snprintf(scratch, sizeof(scratch), "%s", dir);
		mkdir(scratch, 0700);
	} else {
		snprintf(scratch, sizeof(scratch), "/tmp/zl-fuzz-%s.XXXXXX", target);
		if (!mkdtemp(scratch)) {
			perror("fuzz: scratch directory");
			abort();
		}
	}
	if (geteuid() == 0) {
		if (chown(scratch, 65534, 65534) < 0 || setgroups(0, nullptr) < 0 || setgid(65534) < 0 ||
		    setuid(65534) < 0) {
			perror("fuzz: giving up root");
			abort();
		}
	}
	if (chdir(scratch) < 0) {
		perror("fuzz: chdir");
		abort();
	}
	// What the C library allocates on first use and keeps (the buffer of
	// standard output, the time zone) is made now, outside any run: a
	// sweep must not free it under the library.
	fputc('\n', stdout);
	fflush(stdout);
	tzset();
	tracked = (void **)calloc(TRACK_SLOTS, sizeof(void *));
	filled = (size_t *)calloc(TRACK_SLOTS / 2, sizeof(size_t));
	__sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
}

const char *fuzz_scratch(void)
{
	return scratch;
}

// Which of the first FD_SCAN descriptors are open, in one system call.
static void find_open(bool open[FD_SCAN])
{
	static pollfd fds[FD_SCAN];
	for (int fd = 0; fd < FD_SCAN; ++fd)
		fds[fd] = {fd, 0, 0};
	poll(fds, FD_SCAN, 0);
	for (int fd = 0; fd < FD_SCAN; ++fd)
		open[fd] = !(fds[fd].revents & POLLNVAL);
}

bool fuzz_run(void (*body)(void *), void *arg, void (*cleanup)(void))
{
	bool open_before[FD_SCAN], open_after[FD_SCAN];
	find_open(open_before);
	bool finished = false;
	clear_tracked();
	run_thread = pthread_self();
	inside = true;
	if (!sigsetjmp(exit_jump, 1)) {
		body(arg);
		finished = true;
	}
	if (cleanup && !sigsetjmp(exit_jump, 1))
		cleanup();
	inside = false;
	fflush(stdout);
	fflush(stderr);
	find_open(open_after);
	for (int fd = 0; fd < FD_SCAN; ++fd)
		if (!open_before[fd] && open_after[fd])
			close(fd);
	if (fuzz_sweep_after_run)
		fuzz_sweep();
	mapped_path = nullptr;
	queue_left = 0;
	stream_left = 0;
	memset(fake_socket, 0, sizeof fake_socket);
	return finished;
}

void fuzz_map_file(const char *path, const uint8_t *data, size_t size)
{
	mapped_path = path;
	mapped_data = data;
	mapped_size = size;
}

void fuzz_queue_datagrams(const uint8_t *data, size_t size)
{
	queue = data;
	queue_left = size;
}

void fuzz_queue_stream(const uint8_t *data, size_t size, size_t piece)
{
	stream = data;
	stream_left = size;
	stream_piece = piece ? piece : 1;
}

FILE *fuzz_open_bytes(const uint8_t *data, size_t size)
{
	if (size)
		return fmemopen((void *)data, size, "r");
	return real<FILE *(*)(const char *, const char *)>("fopen")("/dev/null", "r");
}

fuzz_split fuzz_split_at(const uint8_t *data, size_t size, uint8_t sep)
{
	const uint8_t *at = (const uint8_t *)memchr(data, sep, size);
	if (!at)
		return {data, data + size, size, 0};
	size_t head = (size_t)(at - data);
	return {data, at + 1, head, size - head - 1};
}

bool fuzz_heavy_regex(const uint8_t *data, size_t size)
{
	for (size_t i = 0; i < size; ++i) {
		if (data[i] != '{')
			continue;
		long n = 0;
		for (size_t j = i + 1; j < size && (isdigit(data[j]) || data[j] == ','); ++j) {
			n = data[j] == ',' ? 0 : n * 10 + (data[j] - '0');
			if (n > 64)
				return true;
		}
	}
	return false;
}

char *fuzz_strndup(const uint8_t *data, size_t size)
{
	char *s = (char *)malloc(size + 1);
	memcpy(s, data, size);
	s[size] = '\0';
	return s;
}

char **fuzz_argv(const char *name, const uint8_t *data, size_t size, int max_words, int *argc)
{
	size_t name_len = strlen(name) + 1;
	char **argv = (char **)malloc((max_words + 2) * sizeof(char *) + name_len + size + 1);
	char *text = (char *)(argv + max_words + 2);
	memcpy(text, name, name_len);
	argv[0] = text;
	text += name_len;
	memcpy(text, data, size);
	text[size] = '\0';
	int n = 1;
	for (size_t i = 0; n <= max_words && i <= size && size;) {
		argv[n++] = text + i;
		i += strlen(text + i) + 1;
	}
	argv[n] = nullptr;
	*argc = n;
	return argv;
}

namespace {

struct main_call {
	int (*main_fn)(int, char **);
	int argc;
	char **argv;
};

void call_main(void *arg)
{
	main_call *c = (main_call *)arg;
	c->main_fn(c->argc, c->argv);
}

} // namespace

bool fuzz_run_main(int (*main_fn)(int, char **), const char *name, const uint8_t *data, size_t size,
                   int max_words)
{
	main_call c = {main_fn, 0, nullptr};
	c.argv = fuzz_argv(name, data, size, max_words, &c.argc);
	optind = 0;
	bool finished = fuzz_run(call_main, &c);
	free(c.argv);
	return finished;
}

// The coverage counters the compiler places for libFuzzer, and a shared
// copy through which a child hands its counters back.
extern "C" uint8_t __start___sancov_cntrs[] __attribute__((weak));
extern "C" uint8_t __stop___sancov_cntrs[] __attribute__((weak));

namespace {

uint8_t *shared_counters;

size_t counter_count(void)
{
	return __start___sancov_cntrs ? (size_t)(__stop___sancov_cntrs - __start___sancov_cntrs) : 0;
}

void child_done(void)
{
	if (shared_counters)
		memcpy(shared_counters, __start___sancov_cntrs, counter_count());
	_exit(0);
}

void on_child_alarm(int)
{
	child_done(); // past its time bound: the run ends as designed
}

} // namespace

void fuzz_run_bounded(void (*body)(void *), void *arg, unsigned seconds, size_t max_live, int stdin_fd)
{
	size_t n = counter_count();
	if (!shared_counters && n) {
		void *m = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
		shared_counters = m == MAP_FAILED ? nullptr : (uint8_t *)m;
	}
	if (shared_counters)
		memset(shared_counters, 0, n);
	fflush(stdout);
	fflush(stderr);
	pid_t pid = fork();
	if (pid < 0) {
		perror("fuzz: fork");
		abort();
	}
	if (pid == 0) {
		if (stdin_fd >= 0)
			dup2(stdin_fd, STDIN_FILENO);
		in_child = true;
		child_live = 0;
		child_limit = max_live;
		signal(SIGALRM, on_child_alarm);
		alarm(seconds);
		fuzz_sweep_after_run = false;
		fuzz_run(body, arg);
		child_done();
	}
	int status;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		fprintf(stderr, "fuzz: the bounded run ended with status %#x\n", status);
		abort();
	}
	if (shared_counters)
		for (size_t i = 0; i < n; ++i)
			__start___sancov_cntrs[i] |= shared_counters[i];
}

// ------------------------------------------------ the library's stand-ins

extern "C" {

void exit(int status)
{
	if (inside)
		siglongjmp(exit_jump, 1);
	real<void (*)(int)>("exit")(status);
	abort();
}

// Nothing of a fuzz run reaches the machine's system log.
void openlog(const char *, int, int) {}
void closelog(void) {}
void syslog(int, const char *, ...) {}
void vsyslog(int, const char *, va_list) {}

FILE *fopen(const char *path, const char *mode)
{
	if (inside && mapped_path && !strcmp(path, mapped_path))
		return fuzz_open_bytes(mapped_data, mapped_size);
	return real<FILE *(*)(const char *, const char *)>("fopen")(path, mode);
}

// No program is started from inside a run.
int system(const char *command)
{
	if (inside)
		return -1;
	return real<int (*)(const char *)>("system")(command);
}

FILE *popen(const char *command, const char *mode)
{
	if (inside) {
		errno = EPERM;
		return nullptr;
	}
	return real<FILE *(*)(const char *, const char *)>("popen")(command, mode);
}

FILE *setmntent(const char *path, const char *mode)
{
	if (inside && mapped_path && !strcmp(path, mapped_path))
		return fuzz_open_bytes(mapped_data, mapped_size);
	return real<FILE *(*)(const char *, const char *)>("setmntent")(path, mode);
}

int socket(int domain, int type, int protocol)
{
	if (inside) {
		int fd = open("/dev/null", O_RDWR);
		if (fd >= 0 && fd < FD_SCAN)
			fake_socket[fd] = true;
		return fd;
	}
	return real<int (*)(int, int, int)>("socket")(domain, type, protocol);
}

int bind(int fd, const struct sockaddr *addr, socklen_t len)
{
	if (inside)
		return 0;
	return real<int (*)(int, const struct sockaddr *, socklen_t)>("bind")(fd, addr, len);
}

int connect(int fd, const struct sockaddr *addr, socklen_t len)
{
	if (inside)
		return 0;
	return real<int (*)(int, const struct sockaddr *, socklen_t)>("connect")(fd, addr, len);
}

int chroot(const char *path)
{
	if (inside)
		return 0;
	return real<int (*)(const char *)>("chroot")(path);
}

ssize_t send(int fd, const void *buf, size_t len, int flags)
{
	if (inside)
		return (ssize_t)len;
	return real<ssize_t (*)(int, const void *, size_t, int)>("send")(fd, buf, len, flags);
}

// A fake socket reads the queued stream, in pieces of the given size.
ssize_t read(int fd, void *buf, size_t len)
{
	static auto next = real<ssize_t (*)(int, void *, size_t)>("read");
	if (!inside || fd < 0 || fd >= FD_SCAN || !fake_socket[fd])
		return next(fd, buf, len);
	size_t n = len < stream_left ? len : stream_left;
	if (n > stream_piece)
		n = stream_piece;
	memcpy(buf, stream, n);
	stream += n;
	stream_left -= n;
	return (ssize_t)n;
}

// Only numeric addresses: no fuzzed name reaches the resolver.
struct hostent *gethostbyname(const char *name)
{
	static auto next = real<struct hostent *(*)(const char *)>("gethostbyname");
	struct in_addr a;
	if (inside && !inet_aton(name, &a)) {
		h_errno = HOST_NOT_FOUND;
		return nullptr;
	}
	return next(name);
}

ssize_t recv(int fd, void *buf, size_t len, int flags)
{
	if (!inside)
		return real<ssize_t (*)(int, void *, size_t, int)>("recv")(fd, buf, len, flags);
	const uint8_t *p;
	size_t n;
	if (!next_datagram(&p, &n)) {
		errno = EAGAIN;
		return -1;
	}
	if (n > len)
		n = len;
	memcpy(buf, p, n);
	return (ssize_t)n;
}

ssize_t recvmsg(int fd, struct msghdr *msg, int flags)
{
	if (!inside)
		return real<ssize_t (*)(int, struct msghdr *, int)>("recvmsg")(fd, msg, flags);
	const uint8_t *p;
	size_t n;
	if (!next_datagram(&p, &n)) {
		errno = EAGAIN;
		return -1;
	}
	size_t done = 0;
	for (size_t i = 0; i < msg->msg_iovlen && done < n; ++i) {
		size_t part = msg->msg_iov[i].iov_len < n - done ? msg->msg_iov[i].iov_len : n - done;
		memcpy(msg->msg_iov[i].iov_base, p + done, part);
		done += part;
	}
	if (msg->msg_name && msg->msg_namelen >= sizeof(sockaddr_in)) {
		sockaddr_in peer = {};
		peer.sin_family = AF_INET;
		peer.sin_port = htons(40000);
		peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		memcpy(msg->msg_name, &peer, sizeof(peer));
		msg->msg_namelen = sizeof(peer);
	}
	msg->msg_controllen = 0;
	msg->msg_flags = 0;
	return (ssize_t)done;
}

int pselect(int nfds, fd_set *rd, fd_set *wr, fd_set *ex, const struct timespec *timeout,
            const sigset_t *mask)
{
	if (!inside)
		return real<int (*)(int, fd_set *, fd_set *, fd_set *, const struct timespec *,
		                    const sigset_t *)>("pselect")(nfds, rd, wr, ex, timeout, mask);
	if (queue_left >= 2)
		return 1; // the one descriptor waited for is readable
	if (timeout)
		clock_offset_ns += timeout->tv_sec * 1000000000LL + timeout->tv_nsec;
	else
		clock_offset_ns += 1000000000LL;
	if (rd)
		FD_ZERO(rd);
	return 0;
}

int clock_gettime(clockid_t id, struct timespec *ts)
{
	static auto next = real<int (*)(clockid_t, struct timespec *)>("clock_gettime");
	int r = next(id, ts);
	if (inside && r == 0 && id == CLOCK_MONOTONIC) {
		long long ns = ts->tv_nsec + clock_offset_ns;
		ts->tv_sec += ns / 1000000000LL;
		ts->tv_nsec = ns % 1000000000LL;
	}
	return r;
}

} // extern "C"
