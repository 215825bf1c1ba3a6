// regcomp that ends the program with the library's message.
#include "zl.h"

void xregcomp(regex_t *preg, const char *pattern, int flags)
{
	int rc = regcomp(preg, pattern, flags);
	if (rc == 0)
		return;
	size_t len = regerror(rc, preg, nullptr, 0);
	char *msg = (char *)xmalloc(len);
	regerror(rc, preg, msg, len);
	zl_error_msg_and_die("xregcomp: %s", msg);
}
