// sed's output streams: standard output, the temporary file of in-place
// editing and the files of `w`, each with its own pending newline.
#include "sed.h"

// Sends lines to shared stdio streams; a write or close error found here ends the run with status
// 4. A line written without its newline leaves it pending, and the next write to that stream puts
// it out first. Opening a name again gives back the same stream, so its users share one position
// and one pending state. sed_finish_outputs must come last, since it closes the files.
sed_output sed_stdout = {stdout, "standard output", false, nullptr};

namespace {

sed_output sed_stderr = {stderr, "standard error", false, nullptr};
sed_output *write_files;

} // namespace

void sed_write_failed(void)
{
	fputs("Write failed.\n", stderr);
	exit(4);
}

void sed_write_line(sed_output *out, const char *text, size_t len, bool no_newline)
{
	FILE *fp = out->fp;
	bool ok = true;
	if (out->pending)
		ok = putc_unlocked('\n', fp) != EOF;
	if (len)
		ok &= fwrite_unlocked(text, 1, len, fp) == len;
	if (!no_newline)
		ok &= putc_unlocked('\n', fp) != EOF;
	if (!ok)
		sed_write_failed();
	// Changed only after the old newline is out: "a" without a newline, then "b" with one, gives
	// two full lines.
	out->pending = no_newline;
}

sed_output *sed_open_write_file(const char *name)
{
	if (!strcmp(name, "/dev/stdout"))
		return &sed_stdout;
	if (!strcmp(name, "/dev/stderr"))
		return &sed_stderr;
	for (sed_output *o = write_files; o; o = o->next)
		if (!strcmp(o->name, name))
			return o;
	sed_output *o = (sed_output *)xcalloc(1, sizeof *o);
	o->fp = zl_xfopen(name, "w");
	o->name = zl_xstrdup(name);
	o->next = write_files;
	write_files = o;
	return o;
}

void sed_finish_outputs(void)
{
	bool ok = fflush(stdout) == 0 && !ferror(stdout);
	for (sed_output *o = write_files; o; o = o->next)
		ok &= !ferror(o->fp) && fclose(o->fp) == 0;
	write_files = nullptr;
	if (!ok)
		sed_write_failed();
}
