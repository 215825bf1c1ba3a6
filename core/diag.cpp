// The common diagnostic form: "applet: message[: system error]".
#include "zl.h"
#include "dispatch.h"

#include <netdb.h>

int zl_default_error_retval = 1;

namespace {

// What has been printed comes before the message. While an applet runs
// in-process, a write that found a pipe without a reader ends the applet
// here, before anything is printed: the variadic forms call this before
// va_start, so that they never leave with a va_list open. The result is
// errno as the caller left it, for the system-error text.
int flush_before_message()
{
	int saved_errno = errno;
	fflush(stdout);
	zl_exit_if_pipe_broken();
	return saved_errno;
}

enum message_form {
	PLAIN,            // "applet: text"
	PLAIN_LINE,       // the same and a newline
	SYSTEM_ERROR,     // ": " when there is text, then the errno text and a newline
	RESOLVER_ERROR,   // the same with the resolver's text for h_errno
};

void print_message(message_form form, int saved_errno, const char *fmt, va_list ap)
{
	if (!fmt)
		fmt = "";
	fprintf(stderr, "%s: ", zl_applet_name);
	vfprintf(stderr, fmt, ap);
	if (form == PLAIN_LINE)
		putc('\n', stderr);
	else if (form == SYSTEM_ERROR)
		fprintf(stderr, "%s%s\n", *fmt ? ": " : "", strerror(saved_errno));
	else if (form == RESOLVER_ERROR) {
		if (*fmt)
			fputs(": ", stderr);
		fprintf(stderr, "%s\n", hstrerror(h_errno));
	}
}

} // namespace

void zl_verror_msg(const char *fmt, va_list ap)
{
	int saved_errno = flush_before_message();
	print_message(PLAIN, saved_errno, fmt, ap);
}

void zl_error_msg(const char *fmt, ...)
{
	int saved_errno = flush_before_message();
	va_list ap;
	va_start(ap, fmt);
	print_message(PLAIN_LINE, saved_errno, fmt, ap);
	va_end(ap);
}

void zl_error_msg_and_die(const char *fmt, ...)
{
	int saved_errno = flush_before_message();
	va_list ap;
	va_start(ap, fmt);
	print_message(PLAIN_LINE, saved_errno, fmt, ap);
	va_end(ap);
	zl_exit(zl_default_error_retval);
}

void zl_vperror_msg(const char *fmt, va_list ap)
{
	int saved_errno = flush_before_message();
	print_message(SYSTEM_ERROR, saved_errno, fmt, ap);
}

void zl_perror_msg(const char *fmt, ...)
{
	int saved_errno = flush_before_message();
	va_list ap;
	va_start(ap, fmt);
	print_message(SYSTEM_ERROR, saved_errno, fmt, ap);
	va_end(ap);
}

void zl_perror_msg_and_die(const char *fmt, ...)
{
	int saved_errno = flush_before_message();
	va_list ap;
	va_start(ap, fmt);
	print_message(SYSTEM_ERROR, saved_errno, fmt, ap);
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
	int saved_errno = flush_before_message();
	print_message(RESOLVER_ERROR, saved_errno, fmt, ap);
}

void zl_herror_msg_and_die(const char *fmt, ...)
{
	int saved_errno = flush_before_message();
	va_list ap;
	va_start(ap, fmt);
	print_message(RESOLVER_ERROR, saved_errno, fmt, ap);
	va_end(ap);
	zl_exit(zl_default_error_retval);
}

void zl_warn_ignoring_args(int count)
{
	if (count)
		zl_perror_msg("ignoring all arguments");
}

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
	if (fflush(stdout))
		zl_perror_msg_and_die("%s", zl_msg_standard_output);
	return 0;
}

void zl_fflush_stdout_and_exit(int status)
{
	if (fflush(stdout))
		zl_exit(zl_default_error_retval);
	zl_exit(status);
}

int zl_fclose_nonstdin(FILE *fp)
{
	return fp == stdin ? 0 : fclose(fp);
}

int zl_vfprintf(FILE *fp, const char *fmt, va_list ap)
{
	int n = vfprintf(fp, fmt, ap);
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
