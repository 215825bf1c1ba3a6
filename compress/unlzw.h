// Decoder of the adaptive LZW format of compress (.Z files).
#pragma once

#include "compress/gz_input.h"

// Decodes what follows the two magic bytes 0x1f 0x9d. Returns 0 after the
// whole input is decoded and written, -1 (reported) on an unsupported
// width, corrupt input or a write error.
int uncompress(gz_input *in, int out_fd);
