// What the stand-in's message handle holds.
#pragma once

#include "tlm.h"

struct tlm_flash {
	int dir_fd = -1; // the flash directory
};

void tlm_send_message(void *msg_handle, const char *text);
