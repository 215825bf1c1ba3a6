// The common diagnostic form: "applet: message[: system error]".
#include "zl.h"
#include "dispatch.h"

#include <netdb.h>

// Exit status of the dying forms; an in-process run sets it back to 1 before and after the applet.
int zl_default_error_retval = 1;

// The variadic forms flush before their va_start, so that a broken pipe
// never ends an in-process applet with their va_list open; the flush in
// zl_verror_msg then finds nothing left to write.
void zl_verror_msg(const char *fmt, va_list ap)
{
	zl_flush_before_message();
	fprintf(stderr, "%s: ", zl_applet_name);
	vfprintf(stderr, fmt, ap);
}

void zl_error_msg(const char *fmt, ...)
{
	zl_flush_before_message();
	va_list ap;
	va_start(ap, fmt);
	zl_verror_msg(fmt, ap);
	va_end(ap);
	putc('\n', stderr);
}

void zl_error_msg_and_die(const char *fmt, ...)
{
	zl_flush_before_message();
	va_list ap;
	va_start(ap, fmt);
	zl_verror_msg(fmt, ap);
	va_end(ap);
	putc('\n', stderr);
	zl_exit(zl_default_error_retval);
}

void zl_vperror_msg(const char *fmt, va_list ap)
{
	// Taken before anything is printed, since the flush and the writes below may change errno.
	int saved = errno;
	// A null format becomes an empty one, which also drops the separator: "applet: No such file or
	// directory".
	if (!fmt)
		fmt = "";
	zl_verror_msg(fmt, ap);
	fprintf(stderr, "%s%s\n", *fmt ? ": " : "", strerror(saved));
}

void zl_perror_msg(const char *fmt, ...)
{
	zl_flush_before_message();
	va_list ap;
	va_start(ap, fmt);
	zl_vperror_msg(fmt, ap);
	va_end(ap);
}

void zl_perror_msg_and_die(const char *fmt, ...)
{
	zl_flush_before_message();
	va_list ap;
	va_start(ap, fmt);
	zl_vperror_msg(fmt, ap);
	va_end(ap);
	zl_exit(zl_default_error_retval);
}

void zl_perror_nomsg(void)
{
	zl_perror_msg(nullptr);
}

void zl_perror_nomsg_and_die(void)
{
	zl_perror_msg_and_die(nullptr);
}

void zl_vherror_msg(const char *fmt, va_list ap)
{
	if (!fmt)
		fmt = "";
	zl_verror_msg(fmt, ap);
	if (*fmt)
		fputs(": ", stderr);
	fprintf(stderr, "%s\n", hstrerror(h_errno));
}

void zl_herror_msg_and_die(const char *fmt, ...)
{
	zl_flush_before_message();
	va_list ap;
	va_start(ap, fmt);
	zl_vherror_msg(fmt, ap);
	va_end(ap);
	zl_exit(zl_default_error_retval);
}

void zl_warn_ignoring_args(int count)
{
	if (count)
		zl_perror_msg("ignoring all arguments");
}

// Looks at the stream's sticky error indicator, so a failure of any earlier write counts, but text
// still in the buffer has not been tried yet.
int zl_xferror(FILE *fp, const char *name)
{
	if (ferror(fp))
		zl_error_msg_and_die("%s", name);
	return 0;
}

int zl_xferror_stdout(void)
{
	return zl_xferror(stdout, zl_msg_standard_output);
}

int zl_xfflush_stdout(void)
{
	// Flushing brings out write errors that buffering had put off.
	if (fflush(stdout))
		zl_perror_msg_and_die("%s", zl_msg_standard_output);
	return 0;
}

void zl_fflush_stdout_and_exit(int status)
{
	// A failed flush replaces the given status without a message, so even status 0 ends as an
	// error.
	if (fflush(stdout))
		zl_exit(zl_default_error_retval);
	zl_exit(status);
}

int zl_fclose_nonstdin(FILE *fp)
{
	// Standard input stays open and counts as success.
	return fp == stdin ? 0 : fclose(fp);
}

int zl_vfprintf(FILE *fp, const char *fmt, va_list ap)
{
	int n = vfprintf(fp, fmt, ap);
	// Marks the stream by hand, so that a formatting failure too is seen by a later zl_xferror.
	if (n < 0)
		fp->_flags |= _IO_ERR_SEEN;
	return n;
}

int zl_printf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = zl_vfprintf(stdout, fmt, ap);
	va_end(ap);
	return n;
}
