// The process scan over /proc, and look-up of processes by name.
#include "zl.h"
#include "procs/procs_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Reads at most size-1 bytes of a /proc file and terminates them; -1 when
// the file cannot be opened, else the number of bytes read (0 on error).
int read_proc_file(const char *path, char *buf, int size)
{
	int fd = open(path, O_RDONLY);
	if (fd < 0)
		return -1;
	int n = zl_full_read(fd, buf, size - 1);
	close(fd);
	if (n < 0)
		n = 0;
	// Reading stopped at size - 1 bytes, so the terminator fits even when the buffer is full.
	buf[n] = '\0';
	return n;
}

// Moves past count blank-separated fields and stops at the blank after the last one, which the
// number readers skip themselves. The cursor stays put when the line ends too soon.
bool skip_fields(char **cursor, int count)
{
	char *p = *cursor;
	while (count--) {
		while (*p == ' ')
			++p;
		if (!*p)
			return false;
		while (*p && *p != ' ')
			++p;
	}
	*cursor = p;
	return true;
}

bool next_long(char **cursor, long *value)
{
	char *end;
	*value = strtol(*cursor, &end, 10);
	// An unmoved end means there were no digits, which tells a missing field from a real 0.
	if (end == *cursor)
		return false;
	*cursor = end;
	return true;
}

bool next_ulong(char **cursor, unsigned long *value)
{
	char *end;
	*value = strtoul(*cursor, &end, 10);
	if (end == *cursor)
		return false;
	*cursor = end;
	return true;
}

// Most processes share a few owners; remembering the last name saves a
// password-file search per process.
void owner_name(char *out, uid_t uid, bool new_pass)
{
	static uid_t last_uid;
	static char last_name[sizeof(((process_record *)nullptr)->user)];
	// The empty-name test covers the first call, when last_uid is 0 and would otherwise match
	// root. A new pass looks the name up again, so a changed account shows.
	if (new_pass || uid != last_uid || !last_name[0]) {
		my_getpwuid(last_name, uid, sizeof(last_name));
		last_uid = uid;
	}
	memcpy(out, last_name, sizeof(last_name));
}

} // namespace

int procps_parse_stat(char *line, process_record *rec)
{
	// comm may itself hold ") ", so only the last ')' ends it.
	char *close = strrchr(line, ')');
	if (!close || close[1] != ' ')
		return -1;
	*close = '\0';
	if (char *open = strchr(line, '('))
		safe_strncpy(rec->comm, open + 1, sizeof(rec->comm));

	char *p = close + 2;
	long ppid, nice, pages;
	if (!*p)
		return -1;
	rec->state[0] = *p++;
	// Counting from the state as field 3, this reads ppid (4), utime (14), stime (15), nice (19)
	// and rss (24); the skips of 9, 3 and 4 cover the fields between.
	if (!next_long(&p, &ppid) || !skip_fields(&p, 9) || !next_ulong(&p, &rec->utime)
	    || !next_ulong(&p, &rec->stime) || !skip_fields(&p, 3) || !next_long(&p, &nice)
	    || !skip_fields(&p, 4) || !next_long(&p, &pages))
		return -1;
	rec->ppid = (int)ppid;
	rec->rss = pages > 0 ? (unsigned long)pages : 0;
	// A zombie also has no resident pages, so it is kept from being marked 'W'.
	rec->state[1] = rec->rss == 0 && rec->state[0] != 'Z' ? 'W' : ' ';
	rec->state[2] = nice < 0 ? '<' : nice > 0 ? 'N' : ' ';
	rec->state[3] = '\0';
	return 0;
}

int procps_flatten_cmdline(char *buf, int n)
{
	if (n > 0 && buf[n - 1] == '\n')
		--n;
	// The NULs between arguments become blanks here. The cast keeps bytes from 0x80 up, as in
	// UTF-8 text, from comparing as negative and being blanked.
	for (int i = 0; i < n; ++i)
		if ((unsigned char)buf[i] < ' ')
			buf[i] = ' ';
	buf[n] = '\0';
	return n;
}

process_record *procps_scan(int want_cmdline)
{
	// An open dir means a pass is under way: a caller that stops early leaves the next call to
	// continue from that point.
	static DIR *dir;
	static process_record rec;
	static unsigned long kib_per_page;
	bool new_pass = false;

	if (!dir) {
		dir = opendir("/proc");
		if (!dir)
			zl_error_msg_and_die("Can't open /proc");
		kib_per_page = sysconf(_SC_PAGESIZE) / 1024;
		new_pass = true;
	}
	char path[32], buf[1024];
	while (struct dirent *entry = readdir(dir)) {
		if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
			continue;
		// This also clears the previous cmdline pointer, so the caller must free that text before
		// calling again.
		memset(&rec, 0, sizeof(rec));
		rec.pid = atoi(entry->d_name);

		// A process that exits while we read it is simply left out.
		struct stat st;
		snprintf(path, sizeof(path), "/proc/%d", rec.pid);
		if (stat(path, &st) != 0)
			continue;
		owner_name(rec.user, st.st_uid, new_pass);
		// Only the first owner look-up of a pass is forced; later ones may use the remembered
		// name.
		new_pass = false;

		snprintf(path, sizeof(path), "/proc/%d/stat", rec.pid);
		if (read_proc_file(path, buf, sizeof(buf)) <= 0)
			continue;
		if (char *nl = strchr(buf, '\n'))
			*nl = '\0';
		if (procps_parse_stat(buf, &rec) != 0)
			continue;
		// The stat line counts pages: with 4 KiB pages, 250 of them become 1000 KiB.
		rec.rss *= kib_per_page;

		if (want_cmdline) {
			snprintf(path, sizeof(path), "/proc/%d/cmdline", rec.pid);
			int n = read_proc_file(path, buf, sizeof(buf));
			if (n < 0)
				continue;
			if (procps_flatten_cmdline(buf, n) > 0)
				rec.cmdline = zl_xstrdup(buf);
		}
		return &rec;
	}
	closedir(dir);
	dir = nullptr;
	return nullptr;
}

long *find_pid_by_name(const char *name)
{
	long *pids = nullptr;
	int count = 0;
	while (process_record *p = procps_scan(0)) {
		// The kernel cuts comm to 15 characters, so a longer name can still match its cut form.
		if (strncmp(p->comm, name, 15) == 0) {
			// Two extra places hold this pid and the closing 0.
			pids = (long *)xrealloc(pids, (count + 2) * sizeof(*pids));
			pids[count++] = p->pid;
		}
	}
	if (!pids) {
		pids = (long *)xmalloc(sizeof(*pids));
		pids[0] = -1;
	} else {
		pids[count] = 0;
	}
	return pids;
}
