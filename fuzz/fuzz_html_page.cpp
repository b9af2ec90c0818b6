// Web pages come from anywhere, the HTML window shows what a chat link
// names: whatever a page is, the engine never parses or lays out more than
// a window's budget. A page it accepted weighs no more than the budget; a
// page it refused holds only the notice and was never laid out. Its forms
// show no more controls than the budget and send no more than their bound.
#include "htmlview/htmldocument.h"

#include <QGuiApplication>
#include <cstdint>
#include <cstdlib>

namespace {
QGuiApplication* application()
{
    static int argc = 1;
    static char name[] = "fuzz_html_page";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    return app;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    application();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    THTMLDocument doc;
    doc.Load(bytes, QUrl(QStringLiteral("http://fuzz.test/page.html")), 0);
    if (doc.RenderCount() != 0)
        std::abort();
    if (doc.TooLarge()) {
        if (doc.Weight().Elements != 0 || doc.Text().trimmed() != doc.TooLargeText)
            std::abort();
    } else if (!doc.Weight().FitsIn(kPageBudget)) {
        std::abort();
    }
    doc.Render(600, 400);
    // Forms: no more controls than the budget shows, and whatever a form
    // holds, what it would send stays within its bound.
    int shown = 0;
    for (const TFormControl& c : doc.Controls())
        shown += c.Kind == TFormControlKind::Hidden ? 0 : 1;
    if (shown > kPageBudget.Controls)
        std::abort();
    for (int i = 0; i < doc.Controls().size(); ++i) {
        doc.ControlRect(i);
        const TFormSubmission s = doc.Submit(i);
        if (s.Valid && (s.Post ? s.Body.size() : s.Url.query(QUrl::FullyEncoded).size()) > kMaxFormDataBytes)
            std::abort();
    }
    return 0;
}
