// The chat view and the keyword matcher: how long 10,000 formatted chat
// lines take to render into a chat view (and how much memory the view then
// holds), and how long a 255-character line takes to match against an
// avatar with 100 keywords.
#include "avatar/avatarkwparser.h"
#include "config/appdir.h"
#include "ui/widgets/richchat.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <malloc.h>
#include <memory>

namespace {
constexpr int kLines = 10000;

// Resident set size in bytes.
long residentBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.value(1).toLong() * 4096;
}

// Chat traffic: names, bold and coloured words, now and then an address.
QString chatLine(int i)
{
    static const char* const words[] = {"hello", "there",  "how", "are",     "you",     "today", "lol",
                                        "fine",  "thanks", "see", "meeting", "tonight", "great", "idea"};
    QString s = QStringLiteral("message %1: ").arg(i);
    for (int w = 0; w < 10; ++w) {
        if (w == 2)
            s += QChar(0x02);
        if (w == 5)
            s += QChar(0x03) + QString::number(2 + i % 13) + (i % 3 ? QStringLiteral(",8") : QString());
        s += QLatin1String(words[(i + w) % 14]) + u' ';
        if (w == 3)
            s += QChar(0x02);
    }
    if (i % 10 == 0)
        s += QStringLiteral("www.example.com/page%1").arg(i);
    return s;
}

std::unique_ptr<TRichChat> renderInto(int lines)
{
    auto view = std::make_unique<TRichChat>();
    view->resize(460, 300);
    view->show();
    for (int i = 0; i < lines; ++i)
        view->AddChatLine(i % 2 ? QStringLiteral("Anna") : QStringLiteral("me"), chatLine(i));
    // Let the view catch up (scroll to the end, paint) as a user would see it.
    QCoreApplication::processEvents();
    view->viewport()->repaint();
    return view;
}

// Memory first, while the heap is fresh: what the filled view adds.
void BM_RichChatMemory(benchmark::State& state)
{
    for (auto _ : state) {
        malloc_trim(0);
        const long before = residentBytes();
        auto view = renderInto(kLines);
        const long after = residentBytes();
        state.counters["rss_growth_MB"] = double(after - before) / (1024 * 1024);
        state.counters["blocks"] = view->document()->blockCount();
    }
}
BENCHMARK(BM_RichChatMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RichChatRender10000Lines(benchmark::State& state)
{
    for (auto _ : state) {
        auto view = renderInto(kLines);
        benchmark::DoNotOptimize(view->document()->characterCount());
        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
    }
    state.counters["lines_per_s"] =
        benchmark::Counter(double(kLines) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RichChatRender10000Lines)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// An avatar of 10 animations with 10 keywords each (one of them quoted
// with a blank), one tiny frame per animation.
struct BenchAvatar {
    QTemporaryDir dir;
    std::unique_ptr<TAvatarKwParser> parser;
    BenchAvatar()
    {
        QByteArray tai;
        QImage frame(8, 8, QImage::Format_RGB32);
        frame.fill(Qt::red);
        for (int a = 0; a < 10; ++a) {
            const QString name = a == 0 ? QStringLiteral("idle") : QStringLiteral("anim%1").arg(a);
            frame.save(dir.filePath(name + QStringLiteral("01.bmp")), "BMP");
            QStringList kws;
            // Lengths as in real avatars: from two characters ("hi", ":)")
            // to phrases.
            static const char* const shapes[] = {"h%1",     "l%1l",     ":%1)",      "wow%1", "smile%1",
                                                 "hello%1", "laugh%1x", "sorry%1xx", "word%1"};
            for (int k = 0; k < 10; ++k)
                kws << (k == 9 ? QStringLiteral("§big grin %1§").arg(a)
                               : QString::fromLatin1(shapes[k]).arg(QString::number(a) + QChar(u'a' + k)));
            tai += "[" + name.toLatin1() + "]\r\nFrames=1\r\nKeywords=" + kws.join(u' ').toLatin1() +
                   "\r\nInterval=100\r\n\r\n";
        }
        QFile f(dir.filePath(QStringLiteral("Bench.tai")));
        f.open(QIODevice::WriteOnly);
        f.write(tai);
        f.close();
        parser = std::make_unique<TAvatarKwParser>(dir.path() + u'/', QStringLiteral("Bench.tai"));
    }
};

QString line255(bool withKeywords)
{
    QString s;
    int i = 0;
    while (s.size() < 255) {
        if (withKeywords && i % 3 == 1)
            s += QStringLiteral("word%1%2! ").arg(i % 10).arg(QChar(u'a' + 8));
        else
            s += QStringLiteral("hi all, what a laugh: hello word%1 ").arg(i);
        ++i;
    }
    return s.left(255);
}

// Arg 0: no keyword in the line; 1: some; 2: some, and a character whose
// upper case is two (ß), which the search leaves to QString::toUpper.
void BM_FindKeywords(benchmark::State& state)
{
    static BenchAvatar avatar;
    if (avatar.parser->IndexedKeywords().size() != 100)
        state.SkipWithError("the avatar has not 100 keywords");
    QString text = line255(state.range(0) != 0);
    if (state.range(0) == 2)
        text[100] = QChar(0xDF);
    QStringList found;
    for (auto _ : state) {
        found.clear();
        avatar.parser->FindKeywords(text, found);
        benchmark::DoNotOptimize(found.size());
    }
    state.counters["found"] = double(found.size());
}
BENCHMARK(BM_FindKeywords)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
