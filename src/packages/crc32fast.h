#pragma once
// CRC-32 (the polynomial of zip and zlib) as zlib's crc32() computes it,
// only faster: on processors with carry-less multiplication the bulk of a
// buffer is folded 64 bytes at a time (zlib's table code does well under
// 1 GB/s here, which made the checksum cost more than inflating).

#include <cstddef>
#include <cstdint>

// Continues `crc` (0 to start) over `len` bytes, like crc32(crc, data, len).
uint32_t Crc32Update(uint32_t crc, const void* data, size_t len);
