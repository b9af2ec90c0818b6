// The HTML window with the news page of the sample site (served by the
// tests' local HTTP server from the build's site/www): how long a new window
// takes from Navigate to the first paint of the page when the page, its
// style sheet and pictures are in the disk cache (off-line, so nothing is
// fetched), and how much memory the window with the page adds.
#include "config/appdir.h"
#include "ui/web/formhtml.h"

#include "httpserver.h"
#include "testpaths.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>

namespace {
TestHttpServer* server = nullptr;

long residentBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    return f.readAll().split(' ').value(1).toLong() * 4096;
}

QString newsUrl()
{
    return server->Url(QStringLiteral("/inline/index.html"));
}

template <typename Pred>
bool waitFor(Pred pred, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A window showing the news page; the time to its first paint in ms.
double openNews(std::unique_ptr<TFormHTML>& form)
{
    form = std::make_unique<TFormHTML>();
    form->show();
    bool painted = false;
    form->OnFirstPaint = [&painted](TFormHTML&) { painted = true; };
    QElapsedTimer t;
    t.start();
    form->Navigate(newsUrl());
    if (!waitFor([&] { return painted; }))
        return -1;
    const double ms = t.nsecsElapsed() / 1e6;
    waitFor([&] { return form->PageDone(); });
    form->OnFirstPaint = nullptr;
    return ms;
}

void BM_HtmlWindowMemory(benchmark::State& state)
{
    for (auto _ : state) {
        malloc_trim(0);
        const long before = residentBytes();
        std::unique_ptr<TFormHTML> form;
        openNews(form);
        QCoreApplication::processEvents();
        const long after = residentBytes();
        state.counters["rss_growth_MB"] = double(after - before) / (1024 * 1024);
    }
}
BENCHMARK(BM_HtmlWindowMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HtmlWindowFirstPaintFromCache(benchmark::State& state)
{
    double worst = 0;
    for (auto _ : state) {
        std::unique_ptr<TFormHTML> form;
        const double ms = openNews(form);
        if (ms < 0) {
            state.SkipWithError("the news page was not painted");
            return;
        }
        worst = std::max(worst, ms);
        state.SetIterationTime(ms / 1000.0);
        state.PauseTiming();
        form.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["worst_ms"] = worst;
}
BENCHMARK(BM_HtmlWindowFirstPaintFromCache)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir tree;
    SetAppDir(tree.path());
    TestHttpServer http;
    QString error;
    const QString site = TestBinaryDir() + QStringLiteral("/site/www");
    if (!QFile::exists(site + QStringLiteral("/inline/index.html")) || !http.Start(site, &error)) {
        std::fprintf(stderr, "no sample site at %s (build talvo_site) %s\n", qPrintable(site), qPrintable(error));
        return 1;
    }
    server = &http;
    // One load on-line fills the cache; after it nothing is fetched.
    {
        std::unique_ptr<TFormHTML> warm;
        if (openNews(warm) < 0) {
            std::fprintf(stderr, "the news page did not load\n");
            return 1;
        }
    }
    TFormHTML::Hooks().InternetUp = [] { return false; };
    http.ClearRequests();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const int fetched = int(http.Requests().size());
    std::printf("requests to the server while measuring: %d\n", fetched);
    return 0;
}
