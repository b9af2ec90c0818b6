// The HTML window with the news page of the sample site (served by the
// tests' local HTTP server from the build's site/www): how long a new window
// takes from Navigate to the first paint of the page when the page, its
// style sheet and pictures are in the disk cache (off-line, so nothing is
// fetched), and how much memory the window with the page adds. Beside it
// the page budget: how long the engine takes for a page just within every
// limit at once (parse and layout), and how long pages made to keep it busy
// take to be refused.
#include "config/appdir.h"
#include "htmlview/htmldocument.h"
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

// Nearly as many elements and as much text (one-letter words) as the
// budget takes, and as many style rules as it lets them have.
QByteArray pageAtTheBudget()
{
    QByteArray html = "<html><head><style>";
    for (qint64 i = 0; i < kPageBudget.StyleCost / kPageBudget.Elements - 1; ++i)
        html += ".c" + QByteArray::number(i) + " p { color: red }\n";
    html += "</style></head><body>" + QByteArray("<p>x").repeated(9900) + "<p>" +
            QByteArray("a ").repeated((kPageBudget.TextBytes - 9900) / 2 - 10) + "</body></html>";
    return html;
}

void BM_HtmlPageAtTheBudget(benchmark::State& state)
{
    const QByteArray html = pageAtTheBudget();
    for (auto _ : state) {
        malloc_trim(0);
        const long before = residentBytes();
        THTMLDocument doc;
        doc.Load(html, QUrl(QStringLiteral("http://127.0.0.1/budget.html")), 0);
        doc.Render(800, 600);
        if (doc.TooLarge()) {
            state.SkipWithError("the page at the budget was refused");
            return;
        }
        state.counters["rss_growth_MB"] = double(residentBytes() - before) / (1024 * 1024);
    }
}
BENCHMARK(BM_HtmlPageAtTheBudget)->Unit(benchmark::kMillisecond)->Iterations(5);

// Pages made to keep the engine busy: until each is refused.
void BM_HtmlPageRefused(benchmark::State& state)
{
    QByteArray body;
    switch (state.range(0)) {
    case 0: // 4,000 floats, 172 KB
        for (int i = 0; i < 4000; ++i)
            body += "<div style=\"float:left;width:" + QByteArray::number(10 + i % 50) + "px\">" +
                    QByteArray::number(i) + "</div>\n";
        state.SetLabel("4,000 floats");
        break;
    case 1: // 1.6 MB of paragraphs
        body = QByteArray("<p>x").repeated(400000);
        state.SetLabel("400,000 paragraphs");
        break;
    default: // formatting tags left open, made again for every paragraph
        body = "<p>";
        for (int i = 0; i < 100; ++i)
            body += "<b id=" + QByteArray::number(i) + ">";
        body += QByteArray("<p>x").repeated(3000);
        state.SetLabel("100 open tags, 3,000 paragraphs");
        break;
    }
    const QByteArray html = "<html><body>" + body + "</body></html>";
    for (auto _ : state) {
        THTMLDocument doc;
        doc.Load(html, QUrl(QStringLiteral("http://127.0.0.1/bomb.html")), 0);
        if (!doc.TooLarge()) {
            state.SkipWithError("the page was not refused");
            return;
        }
    }
}
BENCHMARK(BM_HtmlPageRefused)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(3);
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
