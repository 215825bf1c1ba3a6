// awk input and output: the record reader (RS as one character, a
// regular expression or paragraph mode) over large blocks, the main
// input through ARGV, getline sources, and the table of files and pipes
// that print, getline, close and fflush share.
//
// Output is buffered; when a print goes to another stream than the one
// before, that one is flushed first, so that what reaches the same place
// keeps program order without a write per print.
#include "text/awk/awk.h"

#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>

namespace awk {

// Cuts blocks of bytes into records and maps names to open streams. Main input goes from
// open_next_input through read_record, with fill supplying bytes; read_main_matching searches the
// same buffer faster and has to leave FNR, NR and RT as single reads would. A Stream's unread
// bytes are the pending ones from buf + start, and fill may move them, so pointers into them must
// be set again after it. For output, out_select picks the FILE and out_write fills it; last_out
// remembers the latest choice.
FILE *last_out;

namespace {

// Keyed by file name or command text. Input and output share the table, so close needs only the
// name.
Hash *files;
Stream main_in;
// main_ever_opened tells "no file operand, so read standard input once" from "all operands are
// used up".
bool main_open, main_ever_opened;

const size_t FIRST_READ = 64 * 1024;

Stream *new_stream()
{
	Stream *s = (Stream *)xcalloc(1, sizeof(Stream));
	s->fd = -1;
	return s;
}

// The separator is often the same from record to record, so an unchanged RT is left alone instead
// of being stored again.
void set_rt(const char *p, size_t n)
{
	Cell *c = sv.RT;
	if ((c->flags & V_STR) && c->s && c->s->len == n && memcmp(c->s->data, p, n) == 0)
		return;
	if ((c->flags & V_STR) && !c->s && n == 0)
		return;
	set_text(c, p, n);
}

// Reads more input after the pending bytes; false at the end or on an error.
bool fill(Stream *s, bool *error)
{
	// eof stays set after the end or an error, so no further read is tried on this stream until it
	// is closed.
	if (s->eof)
		return false;
	if (s->start) {
		memmove(s->buf, s->buf + s->start, s->pending);
		s->start = 0;
	}
	// One byte is kept for the closing zero. At size 65536 with 65535 pending there is no room
	// left, so the buffer doubles to 131072 and the read may bring up to 65536 bytes.
	if (s->pending + 1 >= s->size) {
		s->size = s->size ? s->size * 2 : FIRST_READ;
		s->buf = (char *)xrealloc(s->buf, s->size);
	}
	ssize_t n = safe_read(s->fd, s->buf + s->pending, s->size - s->pending - 1);
	if (n < 0) {
		set_num(sv.ERRNO, errno);
		*error = true;
		s->eof = true;
		return false;
	}
	if (n == 0) {
		s->eof = true;
		return false;
	}
	s->pending += n;
	s->buf[s->pending] = 0;
	return true;
}

void store(Cell *target, const char *p, size_t len)
{
	if (target == sv.rec)
		set_record(p, len);
	else
		set_input(target, p, len);
}

// n must not exceed pending. The bytes stay in place until the next fill, so text already located
// there can still be read.
void consume(Stream *s, size_t n)
{
	s->start += n;
	s->pending -= n;
}

} // namespace

// Returns 1 with a record stored, 0 at the end, and -1 for a read error with nothing left to
// deliver. Each pass tries to cut a record from the buffered bytes and asks fill for more when
// they do not settle where it ends.
int read_record(Stream *s, Cell *target)
{
	bool error = false;
	// Counted from the start of the record, not of buf, so it stays right when fill moves the
	// bytes. It spares a long record from being searched again from its beginning.
	size_t scanned = 0;
	char kind = record_splitter.kind;
	if (!s->buf) {
		s->size = FIRST_READ;
		s->buf = (char *)xmalloc(s->size);
		s->buf[0] = 0;
	}
	for (;;) {
		char *b = s->buf + s->start;
		size_t p = s->pending;
		if (kind == 0) {
			// paragraph mode: skip leading newlines, then up to a blank line
			size_t skip = 0;
			while (skip < p && b[skip] == '\n')
				++skip;
			if (skip == p && !s->eof) {
				consume(s, skip);
				if (!fill(s, &error) && s->pending == 0)
					return error ? -1 : 0;
				continue;
			}
			const char *sep = skip < p ? (const char *)memmem(b + skip, p - skip, "\n\n", 2) : nullptr;
			if (sep) {
				size_t at = sep - b, end = at;
				while (end < p && b[end] == '\n')
					++end;
				// A run of newlines touching the end of the buffer may go on in the next block, so
				// it counts only if a byte follows or the input has ended. For "a\n\n\nb", at is 1
				// and end is 4: the record is "a" and RT gets three newlines.
				if (end < p || s->eof) {
					store(target, b + skip, at - skip);
					set_rt(b + at, end - at);
					consume(s, end);
					return 1;
				}
			}
			if (fill(s, &error))
				continue;
			// fill may have moved the bytes even though it read none.
			b = s->buf + s->start;
			p = s->pending;
			while (skip < p && b[skip] == '\n')
				++skip;
			if (skip >= p) {
				consume(s, p);
				return error ? -1 : 0;
			}
			size_t end = p;
			// Newlines closing the last paragraph belong to RT, not to the record.
			while (end > skip && b[end - 1] == '\n')
				--end;
			store(target, b + skip, end - skip);
			set_rt(b + end, p - end);
			consume(s, p);
			return 1;
		}
		if (kind == 'r') {
			size_t so, eo, from = 0;
			bool found = false;
			while (p && from < p && regex_find(record_splitter.re, b, p, from, &so, &eo)) {
				if (so == eo) { // an empty match separates nothing
					from = so + 1;
					continue;
				}
				found = true;
				break;
			}
			// A match that touches the end of the buffer could grow with more data: with RS as
			// "x+", the bytes "ax" may be followed by another x.
			if (found && (eo < p || s->eof)) {
				store(target, b, so);
				set_rt(b + so, eo - so);
				consume(s, eo);
				return 1;
			}
		} else {
			const char *hit = p > scanned ? (const char *)memchr(b + scanned, kind, p - scanned) : nullptr;
			if (hit) {
				size_t at = hit - b;
				store(target, b, at);
				set_rt(hit, 1);
				consume(s, at + 1);
				return 1;
			}
			scanned = p;
		}
		if (fill(s, &error))
			continue;
		if (s->pending == 0)
			return error ? -1 : 0;
		b = s->buf + s->start;
		if (kind == 'r') {
			// the data ends; a separator that reached the end still cuts
			size_t so, eo;
			if (regex_find(record_splitter.re, b, s->pending, 0, &so, &eo) && eo > so) {
				store(target, b, so);
				set_rt(b + so, eo - so);
				consume(s, eo);
				return 1;
			}
		}
		// Bytes after the last separator still make a record; the empty RT shows that no separator
		// followed.
		store(target, b, s->pending);
		set_rt("", 0);
		consume(s, s->pending);
		return 1;
	}
}

// ------------------------------------------------------------ main input

namespace {

// Adds one in place while the cell is purely a number; set_num handles a counter to which the
// program has assigned something else.
void set_counter(Cell *c)
{
	if (c->flags == V_NUM)
		c->num += 1;
	else
		set_num(c, get_num(c) + 1);
}

} // namespace

// ARGV and ARGC are read again at each step, so changes made by the program count. With ARGC at 3
// and ARGIND at 0, ARGV[1] and then ARGV[2] are tried; at ARGIND 2 the test 3 < 3 fails and the
// list is done.
bool open_next_input()
{
	close_main_input();
	for (;;) {
		double argind = get_num(sv.ARGIND);
		if (argind + 1 < get_num(sv.ARGC)) {
			set_num(sv.ARGIND, argind + 1);
			char key[32];
			int n = snprintf(key, sizeof key, "%lld", (long long)(argind + 1));
			Cell *arg = &hash_get(array_of(sv.ARGV), key, n)->val;
			size_t len;
			const char *name = str_of(arg, &len);
			// An empty operand or an assignment names no file. ARGIND has already moved on, so the
			// loop goes to the next one.
			if (len == 0 || is_var_assignment_arg(name))
				continue;
			char *copy = zl_xstrdup(name);
			if (strcmp(copy, "-") == 0 || strcmp(copy, "/dev/stdin") == 0) {
				main_in.fd = 0;
			} else {
				main_in.fd = open(copy, O_RDONLY);
				if (main_in.fd < 0)
					zl_perror_msg_and_die("%s", copy);
			}
			set_text(sv.FILENAME, copy, strlen(copy));
			free(copy);
		} else {
			if (main_ever_opened)
				return false;
			main_in.fd = 0;
			set_text(sv.FILENAME, "-", 1);
		}
		main_open = main_ever_opened = true;
		main_in.eof = false;
		set_num(sv.FNR, 0);
		return true;
	}
}

// Standard input, descriptor 0, is left open. The buffer is kept for the next file but its unread
// bytes are dropped, which is how `nextfile` skips the rest.
void close_main_input()
{
	if (main_open && main_in.fd > 0)
		close(main_in.fd);
	main_open = false;
	main_in.start = main_in.pending = 0;
	main_in.eof = false;
	main_in.fd = -1;
}

// One record of the main input, moving on through the files; 0 at the end.
int read_main_record(Cell *target)
{
	for (;;) {
		if (!main_open && !open_next_input())
			return 0;
		int r = read_record(&main_in, target);
		if (r > 0) {
			set_counter(sv.FNR);
			set_counter(sv.NR);
			return 1;
		}
		if (r < 0)
			awk_error(strerror((int)num_to_integer(get_num(sv.ERRNO))));
		// The end of one file is not the end of the input. Because the buffer is emptied between
		// files, a record cannot run from one into the next.
		close_main_input();
	}
}

namespace {

void add_count(Cell *c, size_t n)
{
	if (c->flags == V_NUM)
		c->num += (double)n;
	else
		set_num(c, get_num(c) + (double)n);
}

size_t count_newlines(const char *p, const char *end)
{
	size_t n = 0;
	while ((p = (const char *)memchr(p, '\n', end - p)) != nullptr) {
		++n;
		++p;
	}
	return n;
}

// The first whole line of [p, end) (lines end with '\n') that the
// expression matches, or null.
const char *first_matching_line(Regex *re, const char *p, const char *end)
{
	// A line without any of these texts cannot match, so the earliest hit gives the next candidate
	// line and the full expression runs on that line alone.
	if (re->nlits && !ignore_case) {
		// the next place of each required text, searched again only
		// once the scan has passed it
		const char *hits[8];
		for (int i = 0; i < re->nlits; ++i)
			hits[i] = (const char *)memmem(p, end - p, re->lits[i], re->lit_lens[i]);
		for (;;) {
			const char *hit = nullptr;
			for (int i = 0; i < re->nlits; ++i)
				if (hits[i] && (!hit || hits[i] < hit))
					hit = hits[i];
			if (!hit)
				return nullptr;
			const char *line = hit;
			while (line > p && line[-1] != '\n')
				--line;
			// Cannot be null, since the range ends with a newline.
			const char *eol = (const char *)memchr(hit, '\n', end - hit);
			if (regex_test_all(re, line, eol - line))
				return line;
			// Hits inside the rejected line are searched again from behind it; those further on
			// still stand.
			for (int i = 0; i < re->nlits; ++i)
				if (hits[i] && hits[i] <= eol)
					hits[i] = (const char *)memmem(eol + 1, end - eol - 1, re->lits[i], re->lit_lens[i]);
		}
	}
	// An empty match at the very end, after the last newline, is no line.
	size_t so, eo;
	if (!regex_find_lines(re, p, end - p, &so, &eo) || p + so == end)
		return nullptr;
	// The match may begin in the middle of a line, so walk back to its start.
	const char *line = p + so;
	while (line > p && line[-1] != '\n')
		--line;
	return line;
}

} // namespace

// Relies on records ending with a newline, which run_program checks before choosing this way.
int read_main_matching(Regex *re, Cell *target)
{
	for (;;) {
		if (!main_open && !open_next_input())
			return 0;
		Stream *s = &main_in;
		char *b = s->buf ? s->buf + s->start : nullptr;
		// Only whole lines are searched; a partial line after the last newline waits until fill
		// has brought the rest.
		const char *last_nl = b ? (const char *)memrchr(b, '\n', s->pending) : nullptr;
		if (!last_nl) {
			// no whole line buffered: one record the ordinary way
			int r = read_record(s, target);
			if (r < 0)
				awk_error(strerror((int)num_to_integer(get_num(sv.ERRNO))));
			if (r == 0) {
				close_main_input();
				continue;
			}
			set_counter(sv.FNR);
			set_counter(sv.NR);
			size_t len;
			const char *p = str_of(target, &len);
			if (regex_test(re, p, len))
				return 1;
			continue;
		}
		const char *end = last_nl + 1;
		const char *line = first_matching_line(re, b, end);
		if (line) {
			// If the third buffered line matches, skipped is 2: the counters rise by 2 here and by
			// 1 more after the read.
			size_t skipped = count_newlines(b, line);
			add_count(sv.FNR, skipped);
			add_count(sv.NR, skipped);
			consume(s, line - b);
			read_record(s, target);
			set_counter(sv.FNR);
			set_counter(sv.NR);
			return 1;
		}
		// nothing here: skip the lines, the last one stays the record
		size_t skipped = count_newlines(b, end);
		add_count(sv.FNR, skipped);
		add_count(sv.NR, skipped);
		const char *last = last_nl;
		while (last > b && last[-1] != '\n')
			--last;
		// END may still look at $0, so the last skipped line is stored just as if each had been
		// read. This must come before fill, which can move the bytes that last points to.
		set_record(last, last_nl - last);
		set_rt("\n", 1);
		consume(s, end - b);
		bool error = false;
		// The end of the file needs no action here: the next pass finds no newline, and
		// read_record returns the remaining bytes or 0.
		if (!fill(s, &error) && error)
			awk_error(strerror((int)num_to_integer(get_num(sv.ERRNO))));
	}
}

// ------------------------------------------------------------ streams

namespace {

// Entering the standard streams under these names makes print > "/dev/stderr" use the process's
// own FILE instead of opening the path anew.
void files_start()
{
	if (files)
		return;
	files = hash_new();
	struct { const char *name; FILE *fp; int fd; } std[] = {
		{"/dev/stdin", stdin, 0}, {"/dev/stdout", stdout, 1}, {"/dev/stderr", stderr, 2}};
	for (auto &e : std) {
		Stream *s = new_stream();
		s->fp = e.fp;
		s->fd = e.fd;
		s->is_output = e.fd != 0;
		hash_get(files, e.name, strlen(e.name))->val.x.ptr = s;
	}
}

Stream *find_stream(Cell *name, bool create)
{
	files_start();
	size_t len;
	const char *key = str_of(name, &len);
	HItem *it = create ? hash_get(files, key, len) : hash_find(files, key, len);
	if (!it)
		return nullptr;
	if (!it->val.x.ptr)
		it->val.x.ptr = new_stream();
	return (Stream *)it->val.x.ptr;
}

} // namespace

// The kind of redirection matters only when the stream is opened. After print > "f" has created
// the file, later prints to "f" go on behind the earlier text until it is closed.
Stream *output_stream(Cell *name, int redir)
{
	Stream *s = find_stream(name, true);
	if (s->fp)
		return s;
	const char *key = str_of(name, nullptr);
	if (redir == R_PIPE) {
		// Text printed so far has to come out before anything the command itself prints.
		flush_all();
		s->fp = popen(key, "w");
		if (!s->fp)
			zl_perror_msg_and_die("popen");
		s->is_pipe = true;
	} else {
		s->fp = zl_xfopen(key, redir == R_APPEND ? "a" : "w");
	}
	s->is_output = true;
	return s;
}

// Returns null if the name is already open for output, or if opening fails, with ERRNO set in that
// case. A command is also read through its descriptor, so that read_record can treat it like a
// file.
Stream *getline_stream(Cell *name, bool cmd)
{
	Stream *s = find_stream(name, true);
	if (s->fd >= 0 && !s->is_output)
		return s;
	if (s->fp && s->is_output)
		return nullptr;
	const char *key = str_of(name, nullptr);
	if (cmd) {
		flush_all();
		s->fp = popen(key, "r");
		if (s->fp) {
			s->is_pipe = true;
			s->fd = fileno(s->fp);
		}
	} else if (strcmp(key, "-") == 0) {
		s->fd = 0;
	} else {
		s->fd = open(key, O_RDONLY);
	}
	if (s->fd < 0) {
		set_num(sv.ERRNO, errno);
		return nullptr;
	}
	return s;
}

namespace {

// Output that could not be written ends the program with the write error,
// so a half-written file is never taken for success.
void flush_or_die(FILE *fp)
{
	if (fflush(fp) != 0 || ferror(fp)) {
		zl_perror_msg("%s", zl_msg_write_error);
		exit(1);
	}
}

} // namespace

// A null stream stands for standard output.
FILE *out_select(Stream *s)
{
	FILE *fp = s ? s->fp : stdout;
	if (last_out != fp) {
		if (last_out)
			flush_or_die(last_out);
		last_out = fp;
	}
	return fp;
}

void out_write(FILE *fp, const char *p, size_t n)
{
	if (n == 1)
		putc_unlocked(*p, fp);
	else
		fwrite_unlocked(p, 1, n, fp);
	// Checked after each write, so the program stops as soon as stdio reports a failure and does
	// not run on to the end.
	if (ferror_unlocked(fp)) {
		zl_perror_msg("%s", zl_msg_write_error);
		exit(1);
	}
}

void flush_all()
{
	fflush(stdout);
	fflush(stderr);
	if (!files)
		return;
	for (uint32_t b = 0; b < files->nbuckets; ++b)
		for (HItem *it = files->buckets[b]; it; it = it->next) {
			// Streams opened for input are passed over, because fflush is meant for output.
			Stream *s = (Stream *)it->val.x.ptr;
			if (s && s->fp && s->is_output)
				fflush(s->fp);
		}
}

namespace {

// Standard streams are only flushed and remain usable. Otherwise exactly one call closes the
// stream: pclose and fclose also close the descriptor, so fd is closed directly only when there is
// no FILE.
int close_stream(Stream *s)
{
	int r = 0;
	if (s->fp == stdout || s->fp == stderr || s->fp == stdin)
		return fflush(s->fp == stdin ? nullptr : s->fp);
	// out_select flushes last_out at the next switch and must not meet a closed FILE there.
	if (s->fp == last_out)
		last_out = nullptr;
	if (s->is_pipe)
		r = pclose(s->fp);
	else if (s->fp)
		r = fclose(s->fp);
	else if (s->fd > 0)
		r = close(s->fd);
	if (r < 0)
		set_num(sv.ERRNO, errno);
	free(s->buf);
	memset(s, 0, sizeof *s);
	s->fd = -1;
	return r;
}

} // namespace

// Returns -1 for a name that is not in the table, otherwise the result of closing; for a command
// that is the status as pclose gives it.
double awk_close(Cell *name)
{
	files_start();
	size_t len;
	const char *key = str_of(name, &len);
	HItem *it = hash_find(files, key, len);
	if (!it || !it->val.x.ptr)
		return -1;
	Stream *s = (Stream *)it->val.x.ptr;
	// Must be worked out first, since close_stream clears fp for a stream it really closes.
	bool standard = s->fp == stdout || s->fp == stderr || s->fp == stdin;
	int r = close_stream(s);
	if (!standard) {
		free(s);
		char *copy = zl_xstrndup(key, (int)len);
		hash_remove(files, copy, len);
		free(copy);
	}
	return r;
}

// Without a name only standard output is flushed. An empty name flushes all output and gives 0; a
// name with no open FILE does the same but gives -1.
double awk_fflush(Cell *name)
{
	if (!name)
		return fflush(stdout);
	size_t len;
	str_of(name, &len);
	Stream *s = len ? find_stream(name, false) : nullptr;
	if (s && s->fp)
		return fflush(s->fp);
	flush_all();
	return len ? -1 : 0;
}

// Pending output is flushed first so that it appears ahead of the command's. An empty command runs
// nothing and gives 0.
double awk_system(Cell *cmd)
{
	flush_all();
	size_t len;
	const char *text = str_of(cmd, &len);
	if (len == 0)
		return 0;
	return system(text);
}

// pclose waits for its command, so the program does not exit while one it feeds is still working.
// Plain output files are flushed here, and a failure ends the program with status 1.
void close_all_pipes()
{
	flush_or_die(stdout);
	if (!files)
		return;
	for (uint32_t b = 0; b < files->nbuckets; ++b)
		for (HItem *it = files->buckets[b]; it; it = it->next) {
			Stream *s = (Stream *)it->val.x.ptr;
			if (!s || !s->fp)
				continue;
			if (s->is_pipe)
				pclose(s->fp);
			else if (s->is_output)
				flush_or_die(s->fp);
		}
}

} // namespace awk
