#include "web/webfileinfo.h"

#include "config/diag.h"
#include "config/version.h"
#include "web/downloadtofile.h"
#include "web/filedownload.h"
#include "web/httpconnection.h"
#include "web/proxysettings.h"
#include "web/sitepaths.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

namespace {
const char* const kCheckUpdate = "Checking for updates...";
const char* const kVersionAvailable = "Current version is %s.\rVersion %s is available.";
const char* const kDownloadUpdate = "Download the update?";

// The installer kinds a deployment publishes on this platform.
const QStringList kSaveFilters = {QStringLiteral("Installer script (*.sh)"),
                                  QStringLiteral("Program archive (*.tar.gz)"), QStringLiteral("All files (*)")};

// "%s" placeholders filled in order.
QString formatS(QString text, const QStringList& args)
{
    for (const QString& a : args) {
        const qsizetype p = text.indexOf(QLatin1String("%s"));
        if (p < 0)
            break;
        text.replace(p, 2, a);
    }
    return text;
}

// A decimal integer, 0 for anything that is not one.
long long number(const QString& s)
{
    bool ok = false;
    const long long n = s.toLongLong(&ok);
    return ok ? n : 0;
}

QDate dfsDate(const QString& s)
{
    static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    int month = 0;
    for (int i = 0; i < 12; ++i)
        if (s.left(3).toUpper() == QLatin1String(kMonths[i]))
            month = i + 1;
    const qsizetype comma = s.indexOf(u',');
    const int day = comma >= 2 ? int(number(s.mid(comma - 2, 2).trimmed())) : 0;
    const int year = int(number(s.right(4)));
    return QDate(year, month, day);
}
} // namespace

TWebFileInfo::TWebFileInfo(QObject* parent) : QObject(parent) {}
TWebFileInfo::~TWebFileInfo() = default;

void TWebFileInfo::SetHomeURL(const QString& url)
{
    FActive = false;
    if (url.size() > 6 && (url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                           url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)))
        FHomeURL = url;
}

QString TWebFileInfo::DownloadFileName() const
{
    return ::DownloadFileName(DownloadURL);
}

void TWebFileInfo::message(const QString& text, const QString& caption, IWebFileInfoUI::TBoxKind kind)
{
    if (FUI)
        FUI->MessageBox(text, caption, kind);
    else
        DebugOut(caption + QStringLiteral(": ") + QString(text).replace(u'\r', u' '));
}

bool TWebFileInfo::ask(const QString& text, const QString& caption)
{
    return FUI && FUI->Ask(text, caption);
}

void TWebFileInfo::clearResults()
{
    ProductName.clear();
    ProductVersion.clear();
    ProductDateStr.clear();
    ProductDate = QDate();
    ProductAuthor.clear();
    ProductAuthorEMail.clear();
    ProductReadMe.clear();
    ProductReadMeExt.clear();
    DownloadURL.clear();
    RunParams.clear();
}

bool TWebFileInfo::CheckInfo()
{
    return checkInfo(0);
}

bool TWebFileInfo::checkInfo(int depth)
{
    if (FActive)
        return true;
    if (FHomeURL.isEmpty()) {
        message(QStringLiteral("Can not retrieve version information\rbecause no home url was provided."),
                QStringLiteral("Missing Home URL"), IWebFileInfoUI::bkWarning);
        return false;
    }
    if (InfoTags.AllEmpty()) {
        message(QStringLiteral("Can not retrieve version information\rbecause no tag information was provided."),
                QStringLiteral("Missing Tag Information"), IWebFileInfoUI::bkWarning);
        return false;
    }
    LastError.clear();
    const QString url = FRedirectURL.isEmpty() ? FHomeURL : FRedirectURL;
    FRedirectURL.clear();

    THTTPConnection http;
    http.ProxyHost = ProxyHost;
    http.ProxyPort = ProxyHost.isEmpty() ? 80 : ProxyPort;
    http.NoCache = true;
    http.MaxDocumentSize = kMaxPageSize;
    if (FUI)
        FUI->BeginWait(sCheckUpdate.isEmpty() ? QLatin1String(kCheckUpdate) : sCheckUpdate);
    const bool ok = http.Get(url);
    if (FUI)
        FUI->EndWait();

    if (http.StatusCode() == 0) {
        // No answer at all: the transfer failed the way an exception would.
        LastError = http.StatusText();
        clearResults();
        message(QStringLiteral("Error retrieving update information.\rException: %1.").arg(LastError),
                QStringLiteral("Exception"), IWebFileInfoUI::bkWarning);
        return false;
    }
    if (http.StatusCode() > 200) {
        LastError = http.StatusText();
        if (LastError.isEmpty())
            LastError = QStringLiteral("HTTP status %1").arg(http.StatusCode());
        if (FUI)
            FUI->MessageDialog(LastError);
    } else if (!ok) {
        LastError = http.StatusText();
    }
    clearResults();
    if (!LastError.isEmpty())
        return false;
    ParsePage(http.Document());
    if (!FRedirectURL.isEmpty()) {
        if (depth >= kMaxRedirectTags) {
            FRedirectURL.clear();
            LastError = QStringLiteral("Too many redirections");
            return false;
        }
        return checkInfo(depth + 1);
    }
    FActive = true;
    return true;
}

void TWebFileInfo::ParsePage(const QByteArray& page)
{
    clearResults();
    FRedirectURL.clear();
    const QList<QByteArray> lines = page.split('\n');
    for (QByteArray raw : lines) {
        if (raw.endsWith('\r'))
            raw.chop(1);
        const QString line = QString::fromLatin1(raw);
        // Searched in the line itself: upper case may be longer ("ß" is
        // "SS"), and the position must be one in the line.
        const qsizetype p = line.indexOf(QLatin1String("META HTTP-EQUIV"), 0, Qt::CaseInsensitive);
        if (p < 0)
            continue;
        // After META HTTP-EQUIV=" up to the next quote.
        const qsizetype nameStart = p + 17;
        const qsizetype nameEnd = line.indexOf(u'"', nameStart);
        const QString name = nameEnd >= 0 ? line.mid(nameStart, nameEnd - nameStart) : QString();
        if (name.isEmpty())
            continue;
        auto value = [&line]() {
            const qsizetype c = line.indexOf(QLatin1String("CONTENT="));
            if (c < 0)
                return QString();
            const qsizetype start = c + 9;
            const qsizetype end = line.indexOf(u'"', start);
            return end >= 0 ? line.mid(start, end - start) : QString();
        };
        const TWfiTags& t = InfoTags;
        const struct {
            const QString& tag;
            QString* result;
        } map[] = {
            {t.ProductNameTag, &ProductName},
            {t.ReadMeTag, &ProductReadMe},
            {t.ReadMeExtTag, &ProductReadMeExt},
            {t.VersionTag, &ProductVersion},
            {t.DateTag, &ProductDateStr},
            {t.AuthorTag, &ProductAuthor},
            {t.AuthorEMailTag, &ProductAuthorEMail},
            {t.DownloadTag, &DownloadURL},
            {t.RedirectTag, &FRedirectURL},
            {t.RunParamsTag, &RunParams},
        };
        for (const auto& m : map)
            if (!m.tag.isEmpty() && m.tag == name)
                *m.result = value();
    }
    if (!ProductDateStr.isEmpty() && DateFormat == wfidDFSDate)
        ProductDate = dfsDate(ProductDateStr);
}

bool TWebFileInfo::IsNewerBuild(const QString& current, const QString& product)
{
    QString cur = current, prod = product;
    for (;;) {
        const qsizetype cd = cur.indexOf(u'.'), pd = prod.indexOf(u'.');
        const long long c = number(cd >= 0 ? cur.left(cd) : cur);
        const long long p = number(pd >= 0 ? prod.left(pd) : prod);
        if (c != p)
            return c < p;
        if (cd < 0)
            return false;
        cur = cur.mid(cd + 1);
        if (pd >= 0)
            prod = prod.mid(pd + 1);
    }
}

bool TWebFileInfo::IsNewer() const
{
    if (VersionFormat == wfivSimpleString)
        return ProductVersion.toLatin1() > CurrentVersion.toLatin1();
    return IsNewerBuild(CurrentVersion, ProductVersion);
}

bool TWebFileInfo::DownloadFile(const QString& url, const QString& localPath, const QString& caption)
{
    TFileDownload download;
    download.Url = url;
    download.LocalPath = localPath;
    download.ProxyHost = ProxyHost;
    download.ProxyPort = ProxyHost.isEmpty() ? 80 : ProxyPort;
    download.NoCache = true;
    std::unique_ptr<IDownloadProgress> window;
    if ((Options & wfioDisplayUI) && FUI) {
        window = FUI->ProgressWindow(caption);
        if (window) {
            window->OnCancel = [&download] { download.Cancel(); };
            window->Start(caption);
        }
    }
    download.OnProgress = [this, &window](TFileDownload&, qint64 received, qint64 total) {
        if (window)
            window->Progress(received, total);
        if (OnDownloadProgress)
            OnDownloadProgress(*this, received, total);
    };
    const bool ok = download.Run();
    window.reset();
    if (!ok) {
        LastError = download.ErrorText();
        if (LastError.isEmpty() && download.StatusCode() > 200)
            LastError = QStringLiteral("HTTP status %1").arg(download.StatusCode());
    }
    return ok;
}

bool TWebFileInfo::RunUpdate()
{
    if (!CheckInfo()) {
        message(LastError.isEmpty()
                    ? QStringLiteral("Could not retrieve version information from the Internet.\rError unknown.")
                    : QStringLiteral("Could not retrieve version information from the Internet.\rError: \"%1.\"")
                          .arg(LastError),
                QStringLiteral("Connection Error"), IWebFileInfoUI::bkWarning);
        return false;
    }
    if (!IsNewer()) {
        message(QStringLiteral("There is no update available."), QStringLiteral("No Update Found"),
                IWebFileInfoUI::bkInformation);
        return false;
    }
    // A read-me step would come here; the program names no read-me tag.
    const QString available =
        formatS(sVersionAvailable.isEmpty() ? QLatin1String(kVersionAvailable) : sVersionAvailable,
                {CurrentVersion, ProductVersion});
    if (!ask(available + u'\r' + (sDownloadUpdateMsg.isEmpty() ? QLatin1String(kDownloadUpdate) : sDownloadUpdateMsg),
             QStringLiteral("Update")))
        return false;

    const QString fileName = DownloadFileName();
    const auto fail = [this](const QString& error) {
        LastError = error;
        message(LastError.isEmpty()
                    ? QStringLiteral("Error occurred while downloading update.\rError unknown.")
                    : QStringLiteral("Error occurred while downloading update.\rError: \"%1.\"").arg(LastError),
                QStringLiteral("Download Error"), IWebFileInfoUI::bkWarning);
        return false;
    };
    if (fileName.isEmpty())
        return fail(QStringLiteral("The update address names no file"));
    if (!FUI)
        return false;
    int filter = 1;
    QString path = FUI->SaveFileName(fileName, kSaveFilters, !(Options & wfioAlwaysOverwrite), &filter);
    if (path.isEmpty())
        return false;
    if (path.endsWith(u'/')) {
        path += fileName;
    } else if (QFileInfo(path).suffix().isEmpty()) {
        if (filter == 1)
            path += QStringLiteral(".sh");
        else if (filter == 2)
            path += QStringLiteral(".tar.gz");
    }
    if (!DownloadFile(DownloadURL, path, QStringLiteral("Downloading Update")))
        return fail(LastError);
    if (!(Options & wfioRunUpdate))
        return true;
    const QString question =
        (Options & wfioExitDuringUpdate)
            ? QStringLiteral("Do you want to install the update now?\rThis will close %1.").arg(FUI->ApplicationTitle())
            : QStringLiteral("Do you want to install the update now?");
    if (ask(question, QStringLiteral("Install Update"))) {
        if (!FUI->OpenFile(path, RunParams))
            message(QStringLiteral("Can not start program."), QStringLiteral("Error"), IWebFileInfoUI::bkWarning);
        else if (Options & wfioExitDuringUpdate)
            FUI->ExitProgram();
    }
    return true;
}

bool TWebFileInfo::ServerReachable(const QString& url, const QString& proxyHost, int proxyPort, bool useProxy,
                                   int timeoutMs)
{
    THTTPConnection http;
    if (useProxy) {
        http.ProxyHost = proxyHost;
        http.ProxyPort = proxyPort;
    }
    http.NoCache = true;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    http.OnRequestDone = [&loop](TURLConnection&, QObject*, int, bool) { loop.quit(); };
    http.HeadAsync(url);
    timer.start(timeoutMs);
    if (http.Busy())
        loop.exec();
    const bool reachable = !http.Busy() && http.StatusCode() == 200;
    http.OnRequestDone = nullptr;
    http.Abort();
    return reachable;
}

QString RunningBuild()
{
    return QString::number(TALVO_BUILD);
}

void ConfigureUpdateCheck(TWebFileInfo& info)
{
    info.SetHomeURL(UpdateCheckUrl().toString());
    info.CurrentVersion = RunningBuild();
    info.InfoTags = TWfiTags();
    info.InfoTags.VersionTag = QStringLiteral("dfs-version");
    info.InfoTags.ProductNameTag = QStringLiteral("dfs-name");
    info.InfoTags.DateTag = QStringLiteral("dfs-date");
    info.InfoTags.DownloadTag = QStringLiteral("dfs-url");
    info.VersionFormat = wfivBuildNumber;
    info.DateFormat = wfidNone;
    const THttpProxy proxy = GetHttpProxySettings();
    info.ProxyHost = proxy.EffectiveHost();
    info.ProxyPort = proxy.EffectivePort();
}

bool UpdateAvailable()
{
    TWebFileInfo info;
    ConfigureUpdateCheck(info);
    return info.CheckInfo() && info.IsNewer();
}
