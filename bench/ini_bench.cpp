// Cost of one settings read. Every IniReadString opens talvo.ini, reads it
// and closes it again (by design); this measures that on a 500-key file.
#include "config/appdir.h"
#include "config/ini.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

namespace {
// Owns the temporary directory for the whole run, points the program directory at it and writes
// talvo.ini there: sections Section0 to Section9, each with Key0 to Key49, value numbers running 0
// to 499, CRLF line ends and a blank line after each section.
struct Tree {
    QTemporaryDir dir;
    Tree()
    {
        SetAppDir(dir.path());
        QByteArray ini;
        // 10 sections of 50 keys, values of typical length.
        for (int s = 0; s < 10; ++s) {
            ini += "[Section" + QByteArray::number(s) + "]\r\n";
            for (int k = 0; k < 50; ++k)
                ini += "Key" + QByteArray::number(k) + "=value number " + QByteArray::number(s * 50 + k) + "\r\n";
            ini += "\r\n";
        }
        QFile f(dir.path() + QStringLiteral("/talvo.ini"));
        f.open(QIODevice::WriteOnly);
        f.write(ini);
    }
};
// A function-local static, so the file is written once, by the first benchmark that calls this,
// before any settings read or write.
Tree& tree()
{
    static Tree t;
    return t;
}

void BM_IniReadString(benchmark::State& state, const char* section, const char* key)
{
    tree();
    const QString s = QLatin1String(section), k = QLatin1String(key);
    for (auto _ : state)
        benchmark::DoNotOptimize(IniReadString(s, k));
}
BENCHMARK_CAPTURE(BM_IniReadString, first_key, "Section0", "Key0");
// Section and key differ from the written names only in letter case.
BENCHMARK_CAPTURE(BM_IniReadString, middle_key, "section4", "KEY25");
BENCHMARK_CAPTURE(BM_IniReadString, last_key, "Section9", "Key49");
// No key of that name is written in any section.
BENCHMARK_CAPTURE(BM_IniReadString, missing_key, "Section9", "Nope");

void BM_IniWriteString(benchmark::State& state)
{
    tree();
    int i = 0;
    for (auto _ : state)
        IniWriteString(QStringLiteral("Section5"), QStringLiteral("Key10"), QString::number(i++));
}
BENCHMARK(BM_IniWriteString);
}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
