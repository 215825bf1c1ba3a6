// Shell start-up, options and the read-eval loop.
#include "shell.h"

void options_changed(void)
{
}
