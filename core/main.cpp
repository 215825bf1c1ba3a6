/*
 * Hands the process's arguments to the dispatcher, which runs the applet.
 */
#include "dispatch.h"

int main(int argc, char **argv)
{
	return zl_main(argc, argv);
}
