// wget: the progress bar: name, percentage, a bar as wide as the terminal
// allows, the size so far, and the time left or a stall note; redrawn
// once a second while the body is read.
#include "zl.h"
#include "net/wget_progress.h"
#include "net/wget_conn.h"

#include <ctime>

// Draws a one-line transfer display on standard error. progress_start() resets the shared state in
// bar and hooks progress_tick() and progress_break() into the network code, whose reads and waits
// then trigger the redrawing; progress_add() merely counts bytes. draw() works out idle time,
// elapsed time and width, and progress_format() makes the text from them without any I/O. Each
// started display ends with progress_finish(), or with progress_break() on a failed transfer, and
// both take the hooks out again.
size_t progress_format(char *buf, size_t size, const progress_view *v)
{
	int percent = 100;
	if (v->total_known && !v->chunked && v->total > 0) {
		long long p = v->transferred * 100 / v->total;
		percent = p < 0 ? 0 : p > 100 ? 100 : (int)p;
	}
	size_t n = (size_t)snprintf(buf, size, "\r%-20.20s %3d%% ", v->name, percent);

	// The other fields take 50 columns and one stays free, so the line does not wrap: at width 80
	// the bar gets 29.
	int bar = v->width - 51;
	if (bar > 0) {
		int stars = percent * bar / 100;
		char *p = buf + n;
		if (n + (size_t)bar + 3 > size)
			return n;
		*p++ = '|';
		memset(p, '*', (size_t)stars);
		memset(p + stars, ' ', (size_t)(bar - stars));
		p += bar;
		*p++ = '|';
		*p = '\0';
		n = (size_t)(p - buf);
	}

	static const char units[] = " KMGTP";
	long long shown = v->transferred;
	int unit = 0;
	// Keeps the number within five digits: 150000 is shown as 146 KB.
	while (shown > 99999 && units[unit + 1]) {
		shown >>= 10;
		++unit;
	}
	n += (size_t)snprintf(buf + n, size - n, " %5d %c%c ", (int)shown, units[unit], unit ? 'B' : ' ');

	if (v->since_progress >= 5) {
		n += (size_t)snprintf(buf + n, size - n, " - stalled -");
	} else if (v->transferred <= 0 || v->elapsed <= 0 || v->total < v->transferred || v->chunked ||
	           v->transferred / v->elapsed == 0) {
		n += (size_t)snprintf(buf + n, size - n, "   --:-- ETA");
	} else {
		// The test above has ruled out a rate of 0, which would divide by zero here. With 200 of
		// 1000 bytes after 10 seconds the rate is 20, so 1000 / 20 - 10 = 40 seconds are left.
		long long left = v->total / (v->transferred / v->elapsed) - v->elapsed;
		if (left < 0)
			left = 0;
		long long hours = left / 3600;
		if (hours)
			n += (size_t)snprintf(buf + n, size - n, "%2lld:", hours);
		else
			n += (size_t)snprintf(buf + n, size - n, "   ");
		n += (size_t)snprintf(buf + n, size - n, "%02d:%02d ETA", (int)(left / 60 % 60), (int)(left % 60));
	}
	return n < size ? n : size - 1;
}

namespace {

struct progress_state {
	progress_view view;
	long long start, last_progress, last_size; // seconds, seconds, bytes
	long long last_draw_ms;
};
progress_state bar;

void draw(void)
{
	long long now_ms = net_now_ms(), now = now_ms / 1000;
	bar.last_draw_ms = now_ms;
	long long pause = now - bar.last_progress;
	if (bar.view.transferred > bar.last_size) {
		// A long pause does not count against the rate once data flows again.
		if (pause > 4)
			bar.start += pause;
		bar.last_progress = now;
		bar.last_size = bar.view.transferred;
		pause = 0;
	}
	bar.view.since_progress = pause;
	bar.view.elapsed = now - bar.start;
	int width;
	get_terminal_width_height(0, &width, nullptr);
	// The cap keeps the longest line within the 1100 bytes of the buffer below.
	bar.view.width = width > 1024 ? 1024 : width;
	char line[1100];
	size_t n = progress_format(line, sizeof(line), &bar.view);
	zl_full_write(2, line, n);
}

} // namespace

void progress_start(const char *name, long long total, bool total_known, bool chunked)
{
	bar = {};
	bar.view.name = name;
	bar.view.total = total;
	bar.view.total_known = total_known;
	bar.view.chunked = chunked;
	bar.start = bar.last_progress = net_now_ms() / 1000;
	net_tick = progress_tick;
	net_before_failure = progress_break;
	draw();
}

void progress_add(long long bytes)
{
	bar.view.transferred += bytes;
}

void progress_tick(void)
{
	// Called for every read that returns, so the clock test is what limits drawing to once a
	// second.
	if (net_now_ms() - bar.last_draw_ms >= 1000)
		draw();
}

void progress_break(void)
{
	// With the hooks cleared, a later failure does not end the line a second time.
	net_tick = nullptr;
	net_before_failure = nullptr;
	zl_full_write(2, "\n", 1);
}

void progress_finish(void)
{
	net_tick = nullptr;
	// Drawn whatever the time since the last redraw, so that the final figures stay on the screen.
	draw();
	progress_break();
}
