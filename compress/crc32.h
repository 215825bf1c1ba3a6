// CRC-32 of gzip members (reflected polynomial 0xedb88320).
#pragma once

#include <cstddef>
#include <cstdint>

// Runs the CRC register over n bytes. A member's CRC starts the register
// at 0xffffffff and stores its complement.
uint32_t gz_crc32_update(uint32_t reg, const unsigned char *p, size_t n);
