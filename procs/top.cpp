// top: memory use, load and the busiest processes, redrawn every few
// seconds. A process's CPU share is the change of its clock ticks between
// two scans.
#include "zl.h"
#include "procs/procs_internal.h"

#include <fcntl.h>

namespace {

struct tick_snapshot {
	int pid;
	unsigned long total; // stime + utime at the previous scan
};

struct top_state {
	process_record *records;
	int count, capacity;
	tick_snapshot *snapshot;
	int snapshot_count;
	struct timespec prev_scan;
	unsigned hertz;
};

struct mem_figures {
	unsigned long total, used, free, shared, buffers, cached;
};

// Measured ticks-per-second ranges and the clock rate each stands for.
const unsigned short hertz_ranges[][3] = {
	{30, 34, 32},     {48, 52, 50},     {58, 62, 60},     {63, 65, 64},     {124, 132, 128},
	{195, 204, 200},  {253, 260, 256},  {295, 304, 300},  {393, 408, 400},  {495, 504, 500},
	{595, 604, 600},  {695, 704, 700},  {790, 808, 800},  {895, 904, 900},  {990, 1010, 1000},
	{1015, 1035, 1024}, {1095, 1104, 1100}, {1180, 1220, 1200},
};

// Reads a /proc file from its start again; the descriptor stays open.
void reread(int fd, const char *name, char buf[80])
{
	if (lseek(fd, 0, SEEK_SET) < 0)
		zl_perror_msg_and_die("%s", name);
	ssize_t n = safe_read(fd, buf, 79);
	if (n < 0)
		zl_perror_msg_and_die("%s", name);
	buf[n] = '\0';
}

double read_uptime(int fd)
{
	char buf[80];
	reread(fd, "uptime", buf);
	return strtod(buf, nullptr);
}

// The kernel does not say its tick rate here: compare the ticks counted in
// "stat" with the seconds in "uptime", read while uptime stands still.
unsigned measure_hertz(void)
{
	int uptime_fd = open("uptime", O_RDONLY);
	int stat_fd = open("stat", O_RDONLY);
	if (uptime_fd < 0 || stat_fd < 0)
		zl_perror_msg_and_die("/proc not be mounted?");
	double up1, up2;
	unsigned long long user = 0, nice = 0, sys = 0, idle = 0;
	do {
		char buf[80];
		up1 = read_uptime(uptime_fd);
		reread(stat_fd, "stat", buf);
		sscanf(buf, "cpu %llu %llu %llu %llu", &user, &nice, &sys, &idle);
		up2 = read_uptime(uptime_fd);
	} while ((up2 - up1) * 1000 >= up1);
	close(uptime_fd);
	close(stat_fd);

	long cpus = sysconf(_SC_NPROCESSORS_CONF);
	if (cpus < 1)
		cpus = 1;
	double ratio = (user + nice + sys + idle) / ((up1 + up2) * 0.5) / cpus;
	return top_hertz_for_ratio(ratio < 65536 ? (unsigned)ratio : 0);
}

int by_pid(const void *a, const void *b)
{
	int x = ((const tick_snapshot *)a)->pid, y = ((const tick_snapshot *)b)->pid;
	return (x > y) - (x < y);
}

// Busiest first: CPU share, then resident size, then total ticks.
int by_activity(const void *a, const void *b)
{
	const process_record *x = (const process_record *)a, *y = (const process_record *)b;
	if (x->pcpu != y->pcpu)
		return x->pcpu < y->pcpu ? 1 : -1;
	if (x->rss != y->rss)
		return x->rss < y->rss ? 1 : -1;
	unsigned long tx = x->stime + x->utime, ty = y->stime + y->utime;
	return (tx < ty) - (tx > ty);
}

void collect_processes(top_state *st)
{
	st->count = 0;
	while (process_record *p = procps_scan(0)) {
		if (st->count == st->capacity) {
			st->capacity = st->capacity ? st->capacity * 2 : 64;
			st->records = (process_record *)xrealloc(st->records, st->capacity * sizeof(*st->records));
		}
		st->records[st->count++] = *p;
	}
}

// Shares from the ticks used since the previous scan; a process that was
// not there then counts all its ticks. Leaves the records sorted.
void compute_shares(top_state *st)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	double elapsed = (now.tv_sec - st->prev_scan.tv_sec) + (now.tv_nsec - st->prev_scan.tv_nsec) / 1e9;

	tick_snapshot *next = (tick_snapshot *)xmalloc(st->count * sizeof(*next));
	for (int i = 0; i < st->count; ++i) {
		process_record *p = &st->records[i];
		tick_snapshot key = {p->pid, p->stime + p->utime};
		unsigned long used = key.total;
		if (st->snapshot_count) {
			auto *old = (const tick_snapshot *)bsearch(&key, st->snapshot, st->snapshot_count,
			                                           sizeof(key), by_pid);
			if (old)
				used -= old->total;
		}
		p->pcpu = top_cpu_share(used, st->hertz, elapsed);
		next[i] = key;
	}
	qsort(next, st->count, sizeof(*next), by_pid);
	free(st->snapshot);
	st->snapshot = next;
	st->snapshot_count = st->count;
	st->prev_scan = now;
	qsort(st->records, st->count, sizeof(*st->records), by_activity);
}

// Current kernels list one figure per line; kernels before 2.6 first give
// a table in bytes after a header line.
void read_memory(mem_figures *m)
{
	static const struct {
		const char *key;
		size_t offset;
	} keys[] = {
		{"MemFree:", offsetof(mem_figures, free)},
		{"MemShared:", offsetof(mem_figures, shared)},
		{"Buffers:", offsetof(mem_figures, buffers)},
		{"Cached:", offsetof(mem_figures, cached)},
	};
	FILE *f = zl_xfopen("meminfo", "r");
	char line[128];
	memset(m, 0, sizeof(*m));
	if (fgets(line, sizeof(line), f) && sscanf(line, "MemTotal: %lu", &m->total) == 1) {
		while (fgets(line, sizeof(line), f))
			for (const auto &k : keys)
				if (strncmp(line, k.key, strlen(k.key)) == 0)
					*(unsigned long *)((char *)m + k.offset) = strtoul(line + strlen(k.key), nullptr, 10);
		m->used = m->total - m->free;
	} else if (fgets(line, sizeof(line), f)) {
		sscanf(line, "Mem: %lu %lu %lu %lu %lu %lu", &m->total, &m->used, &m->free, &m->shared,
		       &m->buffers, &m->cached);
		unsigned long *fig = &m->total;
		for (int i = 0; i < 6; ++i)
			fig[i] /= 1024;
	}
	fclose(f);
}

void read_load(float load[3])
{
	FILE *f = fopen("loadavg", "r");
	if (!f || fscanf(f, "%f %f %f", &load[0], &load[1], &load[2]) != 3)
		zl_error_msg_and_die("failed to read '%s'", "loadavg");
	fclose(f);
}

void show_screen(const top_state *st)
{
	mem_figures mem;
	float load[3];
	read_memory(&mem);
	read_load(load);
	printf("\033[H\033[JMem: %luK used, %luK free, %luK shrd, %luK buff, %luK cached\n", mem.used, mem.free,
	       mem.shared, mem.buffers, mem.cached);
	printf("Load average: %.2f, %.2f, %.2f    (State: S=sleeping R=running, W=waiting)\n", load[0], load[1],
	       load[2]);
	printf("\n\033[7m  PID USER     STATUS   RSS  PPID %%CPU %%MEM COMMAND\033[0m\n");
	int shown = st->count < 20 ? st->count : 20;
	for (int i = 0; i < shown; ++i) {
		const process_record *p = &st->records[i];
		unsigned mem_share = 0;
		if (mem.total) {
			unsigned long long share = (unsigned long long)p->rss * 1000 / mem.total;
			mem_share = share < 999 ? (unsigned)share : 999;
		}
		char size[24];
		top_size_text(size, p->rss);
		printf("%5d %-8s %s  %s %5d %2u.%u %2u.%u ", p->pid, p->user, p->state, size, p->ppid, p->pcpu / 10,
		       p->pcpu % 10, mem_share / 10, mem_share % 10);
		puts(p->comm);
	}
	fflush(stdout);
}

} // namespace

unsigned top_hertz_for_ratio(unsigned ratio)
{
	for (const auto &r : hertz_ranges)
		if (ratio >= r[0] && ratio <= r[1])
			return r[2];
	return 100;
}

unsigned top_cpu_share(unsigned long ticks, unsigned hertz, double seconds)
{
	unsigned long long scaled = (unsigned long long)ticks * 1000 / hertz;
	if (scaled == 0)
		return 0;
	double share = scaled / seconds;
	return share < 999 ? (unsigned)share : 999;
}

void top_size_text(char out[24], unsigned long rss)
{
	if (rss < 10241)
		snprintf(out, 24, "%7lu", rss);
	else
		snprintf(out, 24, "%6luM", rss / 1024);
}

int top_main(int argc, char **argv)
{
	int delay = 5, opt;
	while ((opt = getopt(argc, argv, "d:")) > 0) {
		if (opt != 'd')
			zl_show_usage();
		delay = atoi(optarg);
	}
	if (chdir("/proc") != 0)
		zl_perror_msg_and_die("chdir('/proc')");

	top_state st = {};
	for (;;) {
		collect_processes(&st);
		if (st.count == 0)
			zl_perror_msg_and_die("scandir('/proc')");
		if (!st.hertz) {
			// The first scan only sets the baseline for the shares.
			st.hertz = measure_hertz();
			compute_shares(&st);
			sleep(1);
			continue;
		}
		compute_shares(&st);
		show_screen(&st);
		sleep(delay);
	}
}
