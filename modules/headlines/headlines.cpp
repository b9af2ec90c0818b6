// Headlines: a sample Talvo module that goes on the network by itself. It
// fetches the news page of the product web site (the host in the program's
// talvo.ini, [Web] Host=, else the demo site on this machine) and lists
// the headlines of its articles. A module gets no network access from the
// host: it brings its own (here Qt Network, which the program has loaded).
//
// What comes from the network is data: the page is read up to a cap, the
// headlines are shown as plain text, nothing of it is run or opened.

#include "talvoplugin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextDocumentFragment>
#include <QWidget>
#include <cstdio>
#include <dlfcn.h>

namespace {

// Cap on the page size in bytes (256 KiB = 262144): the progress handler aborts a reply that grows
// past it, and the finished handler reads no more than it.
constexpr qint64 kMaxPage = 256 * 1024;

// Copies into a 256-byte record string; snprintf keeps at most 255 characters and always writes
// the NUL that the host requires.
void copyText(char (&field)[256], const char* text)
{
    std::snprintf(field, sizeof field, "%s", text);
}

// Finds the directory above the one this module's shared object was loaded from. dladdr on a
// static variable of this module yields the module's own file path. Returns an empty string when
// dladdr fails.
QString programDir()
{
    Dl_info info{};
    static int anchor;
    if (!dladdr(&anchor, &info) || !info.dli_fname)
        return QString();
    return QFileInfo(QFile::decodeName(info.dli_fname)).absoluteDir().absolutePath() + QStringLiteral("/..");
}

// [Web] Host= of talvo.ini, read the simple way: sections and keys in any
// letter case.
QString siteHost()
{
    // Used when talvo.ini cannot be opened or sets no Host in [Web].
    QString host = QStringLiteral("http://127.0.0.1:20080");
    QFile f(programDir() + QStringLiteral("/talvo.ini"));
    if (!f.open(QIODevice::ReadOnly))
        return host;
    QString section;
    // At most 1 MiB of the file is read, as Latin-1. If [Web] holds several Host= lines, the last
    // one wins.
    const QStringList lines = QString::fromLatin1(f.read(1 << 20)).split(u'\n');
    for (QString line : lines) {
        line = line.trimmed();
        if (line.startsWith(u'[') && line.endsWith(u']'))
            section = line.mid(1, line.size() - 2).trimmed();
        else if (section.compare(QLatin1String("Web"), Qt::CaseInsensitive) == 0 &&
                 line.section(u'=', 0, 0).trimmed().compare(QLatin1String("Host"), Qt::CaseInsensitive) == 0)
            host = line.section(u'=', 1).trimmed();
    }
    // Trailing slashes are dropped so that appending "/inline/" never yields a double slash:
    // "host//" becomes "host".
    while (host.endsWith(u'/'))
        host.chop(1);
    return host;
}

// Only ever created by TALVOPlugInCreate and freed by its own Release.
class Headlines final : public ITALVOPlugIn {
public:
    TALVO_HRESULT TALVO_STDCALL QueryInterface(const TALVO_GUID* iid, void** object) override
    {
        if (!object)
            return TALVO_E_POINTER;
        // A successful query hands out a new reference, so the caller must Release it.
        if (TalvoIsEqualGUID(iid, &IID_IUnknown) || TalvoIsEqualGUID(iid, &IID_ITALVOPlugIn)) {
            *object = static_cast<ITALVOPlugIn*>(this);
            AddRef();
            return TALVO_S_OK;
        }
        *object = nullptr;
        return TALVO_E_NOINTERFACE;
    }
    uint32_t TALVO_STDCALL AddRef() override { return ++FRefs; }
    uint32_t TALVO_STDCALL Release() override
    {
        // When the count drops to zero the object deletes itself, so no member may be touched
        // after that.
        const uint32_t left = --FRefs;
        if (left == 0)
            delete this;
        return left;
    }

    void TALVO_STDCALL Initialize(TPlugInInitRec*) override {}
    void TALVO_STDCALL Finalize() override
    {
        // Replies in flight are aborted with the manager.
        delete FNet;
        FNet = nullptr;
        delete FBox.data();
    }
    void TALVO_STDCALL GetInfo(TPlugInInfoRec* info) override
    {
        copyText(info->Name, "Headlines");
        copyText(info->ShortDescription, "The latest news of the Talvo web site");
        copyText(info->Author, "The Talvo team");
        copyText(info->Company, "Talvo");
        copyText(info->Copyright, "Public domain sample");
        info->MajorVersion = 1;
        info->MinorVersion = 1;
    }
    TALVO_BOOL TALVO_STDCALL GetActive() override { return FActive; }
    void TALVO_STDCALL SetActive(int32_t active) override
    {
        const bool was = FActive;
        // The host passes -1 for on; any non-zero value counts. A fetch starts only on the
        // off-to-on change, not on a repeated on.
        FActive = active != 0;
        if (FActive && !was)
            refresh();
    }
    void TALVO_STDCALL SetHostWindow(TPlugInWindowRec* window) override
    {
        QWidget* panel = window->Window ? QWidget::find(WId(window->Window)) : nullptr;
        if (!panel) {
            FErrorCode = 1;
            return;
        }
        // The widgets are built on the first call only. Each later call, one per panel resize,
        // just recolours and lays them out again.
        if (!FBox) {
            FBox = new QWidget(panel);
            FBox->setObjectName(QStringLiteral("headlinesBox"));
            FList = new QListWidget(FBox);
            FList->setObjectName(QStringLiteral("headlinesList"));
            FStatus = new QLabel(FBox);
            FStatus->setObjectName(QStringLiteral("headlinesStatus"));
            FRefresh = new QPushButton(QStringLiteral("Refresh"), FBox);
            FRefresh->setObjectName(QStringLiteral("headlinesRefresh"));
            QObject::connect(FRefresh, &QPushButton::clicked, FBox, [this] { refresh(); });
            FBox->show();
        }
        // The status line in the host's colours: white on a dark panel,
        // black on a light one.
        const uint32_t bg = window->Color;
        // Perceived brightness with weights that sum to 1000, so the result is 0..255. Example: a
        // background of 0x00404040 gives 64, which is below 128, so the text is white.
        const int light = (TALVO_GetRValue(bg) * 299 + TALVO_GetGValue(bg) * 587 + TALVO_GetBValue(bg) * 114) / 1000;
        const uint32_t fg = light < 128 ? window->ColorWhite : window->ColorBlack;
        QPalette pal = FStatus->palette();
        pal.setColor(QPalette::WindowText, QColor(TALVO_GetRValue(fg), TALVO_GetGValue(fg), TALVO_GetBValue(fg)));
        FStatus->setPalette(pal);
        const TPlugInRect& r = window->ClientRect;
        const int w = r.Right - r.Left, h = r.Bottom - r.Top;
        FBox->setGeometry(r.Left, r.Top, w, h);
        // For the default 380x220 panel this gives the button at (292,190,80,24), the status at
        // (8,190,276,24) and the list at (4,4,372,180).
        FRefresh->setGeometry(w - 88, h - 30, 80, 24);
        FStatus->setGeometry(8, h - 30, w - 104, 24);
        FList->setGeometry(4, 4, w - 8, h - 40);
    }
    TALVO_BOOL TALVO_STDCALL HandleMessage(uint32_t msg, uint32_t wParam, int32_t, int32_t*) override
    {
        // F5 reloads, as in a browser.
        if (msg == TALVO_WM_KEYDOWN && wParam == 0x74) {
            refresh();
            return 1;
        }
        return 0;
    }
    int32_t TALVO_STDCALL GetWidth() override { return 380; }
    int32_t TALVO_STDCALL GetHeight() override { return 220; }
    TALVO_BOOL TALVO_STDCALL GetSizeable() override { return 1; }
    // The only error is code 1, set when the panel is missing. GetLastError reports it once and
    // then clears it.
    TALVO_BOOL TALVO_STDCALL GetStatus() override { return FErrorCode == 0; }
    TALVO_BOOL TALVO_STDCALL GetLastError(TPlugInErrorRec* error) override
    {
        error->Code = FErrorCode;
        copyText(error->Text, FErrorCode ? "The module window has no panel." : "");
        FErrorCode = 0;
        return 1;
    }

private:
    void refresh()
    {
        // Nothing happens before SetHostWindow has built the widgets, because the status label and
        // the reply context are needed.
        if (!FBox)
            return;
        // The manager is created on the first fetch and lives until Finalize.
        if (!FNet)
            FNet = new QNetworkAccessManager;
        const QUrl url(siteHost() + QStringLiteral("/inline/"));
        FStatus->setText(QStringLiteral("Loading %1 ...").arg(url.toString()));
        QNetworkRequest request(url);
        // The transfer is given up after 15000 ms without data.
        request.setTransferTimeout(15000);
        QNetworkReply* reply = FNet->get(request);
        // Using the reply as the context ties this connection to the reply's lifetime. An abort
        // makes the reply finish with an error, so the status then shows the error text.
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
            if (received > kMaxPage)
                reply->abort();
        });
        // FBox is the context, so if the box is destroyed before the reply finishes, the lambda
        // never runs and never touches a freed widget.
        QObject::connect(reply, &QNetworkReply::finished, FBox, [this, reply] {
            reply->deleteLater();
            if (reply->error() != QNetworkReply::NoError) {
                FStatus->setText(QStringLiteral("No news: %1").arg(reply->errorString()));
                return;
            }
            show(QString::fromLatin1(reply->read(kMaxPage)));
        });
    }
    void show(const QString& page)
    {
        FList->clear();
        // Non-greedy and with dot matching newlines, so each h2 element is captured on its own
        // even when it spans lines.
        static const QRegularExpression heading(QStringLiteral("<h2[^>]*>(.*?)</h2>"),
                                                QRegularExpression::CaseInsensitiveOption |
                                                    QRegularExpression::DotMatchesEverythingOption);
        auto it = heading.globalMatch(page);
        int n = 0;
        // At most 100 headlines are listed. Captures that are empty after stripping are skipped
        // and not counted.
        while (it.hasNext() && n < 100) {
            // Tags out, entities decoded: plain text only.
            const QString text = QTextDocumentFragment::fromHtml(it.next().captured(1)).toPlainText().simplified();
            if (!text.isEmpty()) {
                // Each entry is cut to 200 characters.
                FList->addItem(text.left(200));
                ++n;
            }
        }
        FStatus->setText(n ? QStringLiteral("%1 headlines").arg(n) : QStringLiteral("No headlines on the page"));
    }

    // Starts at 1 for the reference that the creation function hands to the host.
    uint32_t FRefs = 1;
    bool FActive = false;
    int32_t FErrorCode = 0;
    QNetworkAccessManager* FNet = nullptr;
    QPointer<QWidget> FBox;
    QListWidget* FList = nullptr;
    QLabel* FStatus = nullptr;
    QPushButton* FRefresh = nullptr;
};

} // namespace

// Returns 0 when given a null out-pointer. Otherwise it stores a new module holding one reference
// and returns 1.
TALVO_EXPORT int32_t TALVO_STDCALL TALVOPlugInCreate(IUnknown** object)
{
    if (!object)
        return 0;
    *object = new Headlines;
    return 1;
}
