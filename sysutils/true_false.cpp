// true and false: exit statuses only; arguments are ignored.
#include "zl.h"
#include "applets.h"

int true_main(int, char **)
{
	return 0;
}

int false_main(int, char **)
{
	return 1;
}
