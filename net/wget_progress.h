// wget: the progress bar on standard error.
#pragma once

#include <cstddef>

// What one drawing of the bar shows.
struct progress_view {
	const char *name;           // the file name shown
	long long transferred;      // bytes of this transfer so far
	long long total;            // bytes expected, when known
	bool total_known;
	bool chunked;               // chunk sizes only: no total, no ETA
	int width;                  // terminal columns
	long long elapsed;          // seconds since the start, pauses taken out
	long long since_progress;   // seconds since the count last grew
};

// The bar line, beginning with a CR, into buf; returns its length.
size_t progress_format(char *buf, size_t size, const progress_view *v);

void progress_start(const char *name, long long total, bool total_known, bool chunked);
void progress_add(long long bytes);
// Draws anew when a second has passed since the last drawing.
void progress_tick(void);
// Ends the bar's line where it stands, so that a failure message starts a line.
void progress_break(void);
// The last drawing and the newline after it.
void progress_finish(void);
