// Throughput of the line cipher with framing, both directions, on typical
// chat lines.
#include "net/linecipher.h"

#include <benchmark/benchmark.h>

namespace {
// Starts with "MSG " and appends the 44-byte sentence until len is reached, then cuts to exactly
// len bytes; for 64 that is 4 + 44 + 44 = 92 bytes cut back to 64.
QByteArray sampleLine(int len)
{
    QByteArray l = "MSG ";
    while (l.size() < len)
        l += "the quick brown fox jumps over the lazy dog ";
    return l.left(len);
}

void BM_EncodeLines(benchmark::State& state)
{
    const QByteArray line = sampleLine(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodeWireLine(line, true));
    state.SetBytesProcessed(state.iterations() * line.size());
}
BENCHMARK(BM_EncodeLines)->Arg(64)->Arg(256)->Arg(4096);

// Enciphering happens once, before the loop; each iteration takes a new framer, so framing starts
// empty, and the byte rate counts the enciphered chunk rather than the plain lines.
void BM_FrameAndDecipher(benchmark::State& state)
{
    // A received chunk of 1000 enciphered lines.
    QByteArray chunk;
    const QByteArray line = sampleLine(int(state.range(0)));
    for (int i = 0; i < 1000; ++i)
        chunk += EncodeWireLine(line + QByteArray::number(i), true);
    for (auto _ : state) {
        TLineFramer f;
        f.Append(chunk);
        QByteArray l;
        while (f.Next(l))
            benchmark::DoNotOptimize(DecipherLine(l));
    }
    state.SetBytesProcessed(state.iterations() * chunk.size());
}
BENCHMARK(BM_FrameAndDecipher)->Arg(64)->Arg(256)->Arg(4096);
}  // namespace

BENCHMARK_MAIN();
