/*
 * Computes CRC-32 in two stages. On x86 processors with PCLMULQDQ and SSE4.1, the largest multiple
 * of 16 bytes of an input of at least 64 bytes is folded with carry-less multiplication. The rest
 * goes through zlib's crc32, and on other processors all of the input does. foldClmul works on the
 * inverted register, so Crc32Update inverts the value going in and coming out, and zlib then
 * continues from that value over the tail.
 */
#include "packages/crc32fast.h"

#include <initializer_list>
#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Defined only for x86, where the intrinsics header is included; other builds compute with zlib
// alone.
#define TALVO_CRC_CLMUL 1
#endif

namespace {

uint32_t zlibCrc(uint32_t crc, const unsigned char* p, size_t len)
{
    // zlib's length type is 32 bits wide: feed it in pieces.
    while (len > 0) {
        // zlib takes at most 1 GiB per call here, so 3 GiB of input goes as three calls with the
        // CRC carried between them.
        const uInt n = len > 0x40000000u ? 0x40000000u : uInt(len);
        crc = uint32_t(crc32(crc, p, n));
        p += n;
        len -= n;
    }
    return crc;
}

#ifdef TALVO_CRC_CLMUL
// Folding with PCLMULQDQ over the bit-reflected polynomial (Gopal et al.,
// "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ"). Works on
// the inverted register; len is at least 64 and a multiple of 16.
__attribute__((target("sse4.1,pclmul"))) uint32_t foldClmul(const unsigned char* buf, size_t len, uint32_t crc)
{
    alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};

    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30));
    // The incoming inverted CRC is xored into the low 32 bits of the first 16 bytes.
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(int(crc)));
    __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    buf += 64;
    len -= 64;

    // Four lanes folded 64 bytes ahead at a time.
    while (len >= 64) {
        // Each lane's low and high halves are multiplied by the fold constants separately, and the
        // products are xored with the next 64 bytes.
        const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        const __m128i x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
        const __m128i x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
        const __m128i x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
        x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
        x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00)));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10)));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20)));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30)));
        buf += 64;
        len -= 64;
    }

    // The four lanes into one.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    // Lanes 2 to 4 are folded into lane 1 in order before any remaining 16-byte blocks, keeping
    // the data in sequence.
    for (const __m128i next : {x2, x3, x4}) {
        const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, next), x5);
    }
    // len is a multiple of 16, so this loop consumes all the remaining input.
    while (len >= 16) {
        const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf))), x5);
        buf += 16;
        len -= 16;
    }

    // 128 bits to 64, then Barrett reduction to 32.
    __m128i t = _mm_clmulepi64_si128(x1, x0, 0x10);
    const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
    x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    t = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask), x0, 0x00), t);
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask), x0, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask), x0, 0x00);
    x1 = _mm_xor_si128(x1, t);
    // The reduction leaves the 32-bit CRC in the second dword.
    return uint32_t(_mm_extract_epi32(x1, 1));
}

bool haveClmul()
{
    // Checked once; the result is cached in a function-local static.
    static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return have;
}
#endif

} // namespace

uint32_t Crc32Update(uint32_t crc, const void* data, size_t len)
{
    auto p = static_cast<const unsigned char*>(data);
#ifdef TALVO_CRC_CLMUL
    if (len >= 64 && haveClmul()) {
        // For example, len 100 gives 96 bytes to fold and 4 for zlib. Inputs under 64 bytes skip
        // folding entirely.
        const size_t bulk = len & ~size_t(15);
        // Inverted in and out because foldClmul works on the inverted register, while zlib takes
        // and returns the plain value.
        crc = ~foldClmul(p, bulk, ~crc);
        p += bulk;
        len -= bulk;
    }
#endif
    return zlibCrc(crc, p, len);
}
