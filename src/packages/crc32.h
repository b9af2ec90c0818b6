#pragma once
// CRC-32 (the polynomial of zip and zlib) as zlib's crc32() computes it.
// libdeflate's folds with carry-less multiplication where the processor has
// it: zlib's table code does well under 1 GB/s here, which made the
// checksum cost more than inflating.

#include <cstddef>
#include <cstdint>
#include <libdeflate.h>

// Continues `crc` (0 to start) over `len` bytes, like crc32(crc, data, len).
inline uint32_t Crc32Update(uint32_t crc, const void* data, size_t len)
{
    return libdeflate_crc32(crc, data, len);
}
