/*
 * Reads a product's announcement page over HTTP, checks it and drives the interactive update that
 * follows. CheckInfo fetches the page, follows redirect tags up to a limit, and ParsePage fills
 * the public result fields from its META lines. When a signature tag is configured, verifyPage
 * checks those results against the update key and the allowed hosts. RunUpdate builds on one
 * successful check: it compares versions, asks the user, downloads into a scratch folder, checks
 * the hash and renames into place. FActive, FVerified and FRefused carry state between these
 * calls; clearResults and SetHomeURL reset it.
 */
#include "web/webfileinfo.h"

#include "config/appdir.h"
#include "config/diag.h"
#include "config/lang.h"
#include "config/version.h"
#include "web/downloadtofile.h"
#include "web/filedownload.h"
#include "web/httpconnection.h"
#include "web/proxysettings.h"
#include "web/sitepaths.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {
// Defaults used when the matching s... property is empty; the two "%s" of kVersionAvailable are
// filled by formatS with the current and the announced version, in that order.
const char* const kCheckUpdate = "Checking for updates...";
const char* const kVersionAvailable = "Current version is %s.\rVersion %s is available.";
const char* const kDownloadUpdate = "Download the update?";

// The installer kinds a deployment publishes on this platform.
const QStringList kSaveFilters = {QStringLiteral("Installer script (*.sh)"),
                                  QStringLiteral("Program archive (*.tar.gz)"), QStringLiteral("All files (*)")};

// The refusals' texts (language section Update), with the English ones for
// a tree without a language database.
QString updateText(int n, const char* fallback)
{
    // LangText gives an empty text when the database has no entry, and then the English fallback
    // is used.
    const QString text = LangText(QStringLiteral("Update"), n);
    return text.isEmpty() ? QLatin1String(fallback) : text;
}
QString refusedCaption()
{
    return updateText(15, "Update refused");
}

// "%s" placeholders filled in order.
QString formatS(QString text, const QStringList& args)
{
    // Each argument replaces the first "%s" in the text as it stands; arguments beyond the
    // placeholders are dropped, and placeholders beyond the arguments stay as written.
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
    // "12" gives 12, while "", "12a" or " 12" give 0, so a version part that is not a plain number
    // compares as 0.
    bool ok = false;
    const long long n = s.toLongLong(&ok);
    return ok ? n : 0;
}

// The month comes from the first three letters, the day from the two characters before the first
// comma (trimmed, so a one-digit day works) and the year from the last four characters. An unknown
// month, or a comma before index 2, leaves a 0 that makes the QDate invalid.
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

// Active is cleared even when the address is rejected; a rejected address keeps the previous
// FHomeURL.
void TWebFileInfo::SetHomeURL(const QString& url)
{
    FActive = false;
    FVerified = false;
    if (url.size() > 6 && (url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
                           url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)))
        FHomeURL = url;
}

QString TWebFileInfo::DownloadFileName() const
{
    return ::DownloadFileName(DownloadURL);
}

// Without a UI the message goes to debug output on one line, with "\r" turned into spaces.
void TWebFileInfo::message(const QString& text, const QString& caption, IWebFileInfoUI::TBoxKind kind)
{
    if (FUI)
        FUI->MessageBox(text, caption, kind);
    else
        DebugOut(caption + QStringLiteral(": ") + QString(text).replace(u'\r', u' '));
}

// Without a UI every question is answered no, so RunUpdate stops at its first question.
bool TWebFileInfo::ask(const QString& text, const QString& caption)
{
    return FUI && FUI->Ask(text, caption);
}

// FVerified is reset here too, so a verified state never outlives the results it was computed
// from.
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
    InstallerSha256.clear();
    ArchiveSha256.clear();
    Signature.clear();
    FVerified = false;
}

// FRefused tells RunUpdate that the reason has already been shown, so it adds no second
// "Connection Error" box.
bool TWebFileInfo::refuse(const QString& why)
{
    LastError = why;
    FRefused = true;
    message(why, refusedCaption(), IWebFileInfoUI::bkWarning);
    return false;
}

TUpdateDescription TWebFileInfo::Description() const
{
    return {ProductName, ProductVersion, ProductDateStr, DownloadURL, InstallerSha256, ArchiveSha256};
}

bool TWebFileInfo::OnDownloadHost(const QString& url, const QStringList& hosts)
{
    const QUrl u(url);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || u.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    for (const QString& host : hosts) {
        const QUrl h(host.trimmed());
        if (h.scheme().toLower() == scheme && !h.host().isEmpty() &&
            h.host().compare(u.host(), Qt::CaseInsensitive) == 0 && h.port(defaultPort) == u.port(defaultPort))
            return true;
    }
    return false;
}

QString TWebFileInfo::verifyPage() const
{
    // Checks run from cheapest to most costly: completeness, then the key, then the signature,
    // then the download host. The first failure gives the refusal text.
    if (Signature.isEmpty() || DownloadURL.isEmpty() || !IsSha256Hex(InstallerSha256) || !IsSha256Hex(ArchiveSha256))
        return updateText(16, "The update information on the product site is not signed or is incomplete. "
                              "Nothing was downloaded.");
    QFile keyFile(UpdateKeyFile);
    // Reads at most one byte more than kMaxUpdateKeyFileSize, so a longer file yields more bytes
    // than the limit instead of being cut to fit it.
    const QByteArray key = !UpdateKeyFile.isEmpty() && keyFile.open(QIODevice::ReadOnly)
                               ? keyFile.read(kMaxUpdateKeyFileSize + 1)
                               : QByteArray();
    if (!IsUpdatePublicKey(key))
        return formatS(updateText(18, "This program has no valid update key (%s), so no update can be checked. "
                                      "Nothing was downloaded."),
                       {UpdateKeyFile});
    // What is signed is the text made from Description(): the name, version, date string, download
    // URL and both hashes, exactly as parsed from the page.
    if (!VerifyUpdateSignature(key, UpdateSigningText(Description()), Signature.toLatin1()))
        return updateText(17, "The update information on the product site is not signed with this program's "
                              "update key. Nothing was downloaded.");
    if (!OnDownloadHost(DownloadURL, DownloadHosts)) {
        // Shown as scheme, host and port, the part that says where; an
        // address without a host as it stands.
        const QUrl u(DownloadURL);
        const QString where =
            u.host().isEmpty()
                ? DownloadURL.left(200)
                : u.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
        return formatS(updateText(19, "The update would come from %s, which is not the product site. "
                                      "Nothing was downloaded."),
                       {where});
    }
    return {};
}

bool TWebFileInfo::CheckInfo()
{
    return checkInfo(0);
}

// Once a read has succeeded, later calls return true without going to the network until SetHomeURL
// clears FActive.
bool TWebFileInfo::checkInfo(int depth)
{
    if (FActive)
        return true;
    FRefused = false;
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
    // The redirect address is used once and cleared before the fetch, so only a redirect tag on
    // the new page continues the chain.
    const QString url = FRedirectURL.isEmpty() ? FHomeURL : FRedirectURL;
    FRedirectURL.clear();

    THTTPConnection http;
    http.ProxyHost = ProxyHost;
    // The port only matters with a proxy; with no proxy host it is forced to 80.
    http.ProxyPort = ProxyHost.isEmpty() ? 80 : ProxyPort;
    http.NoCache = true;
    http.MaxDocumentSize = kMaxPageSize;
    if (FUI)
        FUI->BeginWait(sCheckUpdate.isEmpty() ? QLatin1String(kCheckUpdate) : sCheckUpdate);
    const bool ok = http.Get(url);
    if (FUI)
        FUI->EndWait();

    // A status of 0 means the server gave no HTTP answer at all.
    if (http.StatusCode() == 0) {
        // No answer at all: the transfer failed the way an exception would.
        LastError = http.StatusText();
        clearResults();
        message(QStringLiteral("Error retrieving update information.\rException: %1.").arg(LastError),
                QStringLiteral("Exception"), IWebFileInfoUI::bkWarning);
        return false;
    }
    // Any status above 200 counts as a failure, including other 2xx codes; a 200 that Get still
    // reports as failed takes its status text.
    if (http.StatusCode() > 200) {
        LastError = http.StatusText();
        if (LastError.isEmpty())
            LastError = QStringLiteral("HTTP status %1").arg(http.StatusCode());
        if (FUI)
            FUI->MessageDialog(LastError);
    } else if (!ok) {
        LastError = http.StatusText();
    }
    // Results are cleared before the error test, so a failed read leaves no values from an earlier
    // page behind.
    clearResults();
    if (!LastError.isEmpty())
        return false;
    ParsePage(http.Document());
    // The depth grows by one for each redirect: pages are read at depths 0 to 5, and a redirect
    // tag found on the page read at depth 5 ends the check with an error.
    if (!FRedirectURL.isEmpty()) {
        if (depth >= kMaxRedirectTags) {
            FRedirectURL.clear();
            LastError = QStringLiteral("Too many redirections");
            return false;
        }
        return checkInfo(depth + 1);
    }
    // Verification runs only when a signature tag is configured. Without one, CheckInfo succeeds
    // with FVerified false, and RunUpdate later refuses to download.
    if (!InfoTags.SignatureTag.isEmpty()) {
        // Nothing of a page that does not verify is kept or shown.
        const QString why = verifyPage();
        if (!why.isEmpty()) {
            clearResults();
            return refuse(why);
        }
        FVerified = true;
    }
    // Active is set only here, after the whole chain of pages has been read and, where required,
    // verified.
    FActive = true;
    return true;
}

// The line is read as Latin-1, with the "\r" of a CRLF page removed. The name starts 17 characters
// after the match: the 15 of META HTTP-EQUIV, then "=" and the opening quote. So `<META
// HTTP-EQUIV="dfs-version" CONTENT="123">` gives the name dfs-version and the value 123. CONTENT=
// is matched case-sensitively, and 9 skips it together with its quote. A line with a name but no
// readable CONTENT still counts, with an empty value.
bool TWebFileInfo::ReadMetaLine(const QByteArray& bytes, QString* name, QString* value)
{
    QByteArray raw = bytes;
    if (raw.endsWith('\r'))
        raw.chop(1);
    const QString line = QString::fromLatin1(raw);
    // Searched in the line itself: upper case may be longer ("ß" is
    // "SS"), and the position must be one in the line.
    const qsizetype p = line.indexOf(QLatin1String("META HTTP-EQUIV"), 0, Qt::CaseInsensitive);
    if (p < 0)
        return false;
    // After META HTTP-EQUIV=" up to the next quote.
    const qsizetype nameStart = p + 17;
    const qsizetype nameEnd = line.indexOf(u'"', nameStart);
    *name = nameEnd >= 0 ? line.mid(nameStart, nameEnd - nameStart) : QString();
    if (name->isEmpty())
        return false;
    value->clear();
    const qsizetype c = line.indexOf(QLatin1String("CONTENT="));
    if (c >= 0) {
        const qsizetype start = c + 9;
        const qsizetype end = line.indexOf(u'"', start);
        if (end >= 0)
            *value = line.mid(start, end - start);
    }
    return true;
}

void TWebFileInfo::ParsePage(const QByteArray& page)
{
    clearResults();
    FRedirectURL.clear();
    // Splitting on "\n" alone works for CRLF pages because ReadMetaLine removes the trailing "\r".
    const QList<QByteArray> lines = page.split('\n');
    for (const QByteArray& raw : lines) {
        QString name, value;
        if (!ReadMetaLine(raw, &name, &value))
            continue;
        const TWfiTags& t = InfoTags;
        // Ties each configured tag to the field it fills. An empty tag never matches and names
        // compare case-sensitively; a tag name shared by two entries fills both, and a later line
        // overwrites an earlier one.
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
            {t.InstallerHashTag, &InstallerSha256},
            {t.ArchiveHashTag, &ArchiveSha256},
            {t.SignatureTag, &Signature},
        };
        for (const auto& m : map)
            if (!m.tag.isEmpty() && m.tag == name)
                *m.result = value;
    }
    // The date is parsed once, from the date string the last matching line left.
    if (!ProductDateStr.isEmpty() && DateFormat == wfidDFSDate)
        ProductDate = dfsDate(ProductDateStr);
}

// Compares dot-separated parts numerically from the left, and the first difference decides; e.g.
// "1.2.10" against "1.2.9" reaches 10 against 9 and returns false. The loop ends at the last part
// of current, so equal versions and "1.2" against "1.2.1" both give false.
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
    // A byte-wise comparison: "9" counts as newer than "10".
    if (VersionFormat == wfivSimpleString)
        return ProductVersion.toLatin1() > CurrentVersion.toLatin1();
    return IsNewerBuild(CurrentVersion, ProductVersion);
}

// The cancel and progress lambdas hold download and window by reference; both objects are locals,
// and the lambdas are only called while Run is working.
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
    // Destroying the window closes it before the result is handled.
    window.reset();
    if (!ok) {
        LastError = download.ErrorText();
        // The download's own error text comes first; the HTTP status is used only when that text
        // is empty.
        if (LastError.isEmpty() && download.StatusCode() > 200)
            LastError = QStringLiteral("HTTP status %1").arg(download.StatusCode());
    }
    return ok;
}

bool TWebFileInfo::RunUpdate()
{
    // Each step of RunUpdate needs the one before: a successful check, a verified page, a newer
    // version and the user's yes.
    if (!CheckInfo()) {
        if (FRefused)
            return false;
        message(LastError.isEmpty()
                    ? QStringLiteral("Could not retrieve version information from the Internet.\rError unknown.")
                    : QStringLiteral("Could not retrieve version information from the Internet.\rError: \"%1.\"")
                          .arg(LastError),
                QStringLiteral("Connection Error"), IWebFileInfoUI::bkWarning);
        return false;
    }
    // Only what a signed page describes is ever downloaded.
    if (!FVerified)
        return refuse(updateText(16, "The update information on the product site is not signed or is incomplete. "
                                     "Nothing was downloaded."));
    // IsNewer compares the verified ProductVersion with CurrentVersion using VersionFormat.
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

    // fail stores the error, shows it as a download error and always returns false, so every step
    // below can return through it.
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
    // The save dialog needs a UI; without one RunUpdate stops here without a message.
    if (!FUI)
        return false;
    // The filter index is 1-based, and 1, the installer script, is offered first.
    int filter = 1;
    QString path = FUI->SaveFileName(fileName, kSaveFilters, !(Options & wfioAlwaysOverwrite), &filter);
    if (path.isEmpty())
        return false;
    // A path ending in "/" names a folder, and the proposed file name is added. A name without an
    // extension gets the extension of the chosen filter; filter 3, all files, leaves the name as
    // it is.
    if (path.endsWith(u'/')) {
        path += fileName;
    } else if (QFileInfo(path).suffix().isEmpty()) {
        if (filter == 1)
            path += QStringLiteral(".sh");
        else if (filter == 2)
            path += QStringLiteral(".tar.gz");
    }
    // The installer arrives in a scratch folder beside the chosen place and
    // replaces what is there only when it is the signed one.
    const QFileInfo target(path);
    // The scratch folder sits beside the target, so the rename below stays inside one folder tree.
    // QTemporaryDir deletes itself and its contents when it goes out of scope, which removes a
    // download that fails or is refused.
    QTemporaryDir scratch(target.absolutePath() + QStringLiteral("/.talvo-update-XXXXXX"));
    if (!scratch.isValid())
        return fail(QStringLiteral("Can not write to %1").arg(target.absolutePath()));
    const QString fetched = scratch.filePath(target.fileName());
    if (!DownloadFile(DownloadURL, fetched, QStringLiteral("Downloading Update")))
        return fail(LastError);
    // The installer's SHA-256 is compared case-insensitively with the signed hex value.
    if (FileSha256(fetched).compare(InstallerSha256, Qt::CaseInsensitive) != 0)
        return refuse(updateText(20, "The downloaded installer does not match the signed update information. "
                                     "It was removed and not started."));
    // On POSIX, rename replaces a file already at path in one step.
    if (std::rename(QFile::encodeName(fetched).constData(), QFile::encodeName(path).constData()) != 0)
        return fail(QStringLiteral("Can not write %1").arg(path));
    // Without wfioRunUpdate, saving the verified file is the whole update.
    if (!(Options & wfioRunUpdate))
        return true;
    // Only the installer is started, and only it ends the program: a copy
    // kept under another name (the archive filter, another extension) stays
    // where the user put it, and the program runs on.
    if (!path.endsWith(QLatin1String(".sh"), Qt::CaseInsensitive)) {
        message(formatS(updateText(21, "The update was saved as %s. It was not installed."), {path}),
                QStringLiteral("Update"), IWebFileInfoUI::bkInformation);
        return true;
    }
    const QString question =
        (Options & wfioExitDuringUpdate)
            ? QStringLiteral("Do you want to install the update now?\rThis will close %1.").arg(FUI->ApplicationTitle())
            : QStringLiteral("Do you want to install the update now?");
    // E.g. with empty RunParams the installer gets " /SHA256=" followed by the lower-case archive
    // hash.
    if (ask(question, QStringLiteral("Install Update"))) {
        // The installer checks the program archive it fetches against this.
        const QString params = RunParams + QStringLiteral(" /SHA256=") + ArchiveSha256.toLower();
        if (!FUI->OpenFile(path, params))
            message(QStringLiteral("Can not start program."), QStringLiteral("Error"), IWebFileInfoUI::bkWarning);
        else if (Options & wfioExitDuringUpdate)
            FUI->ExitProgram();
    }
    return true;
}

// The HEAD request runs inside a local event loop, which ends on request done or when the timer
// expires. If the request has already finished when HeadAsync returns, the loop is skipped.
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
    // A request still busy when the timer fires counts as unreachable. The handler is unset before
    // Abort, so Abort fires no request-done event into the finished loop.
    const bool reachable = !http.Busy() && http.StatusCode() == 200;
    http.OnRequestDone = nullptr;
    http.Abort();
    return reachable;
}

// The redirect, read-me, author and run-parameter tags stay empty here, so such lines on the check
// page are never taken.
TWfiTags UpdateCheckTags()
{
    TWfiTags t;
    t.VersionTag = QStringLiteral("dfs-version");
    t.ProductNameTag = QStringLiteral("dfs-name");
    t.DateTag = QStringLiteral("dfs-date");
    t.DownloadTag = QStringLiteral("dfs-url");
    t.InstallerHashTag = QStringLiteral("dfs-sha256");
    t.ArchiveHashTag = QStringLiteral("dfs-archive-sha256");
    t.SignatureTag = QStringLiteral("dfs-signature");
    return t;
}

QString UpdateKeyPath()
{
    return AppDir() + QStringLiteral("update-key.pem");
}

QString RunningBuild()
{
    return QString::number(TALVO_BUILD);
}

// Both site hosts are allowed, and the proxy comes from the program's proxy settings.
void ConfigureUpdateCheck(TWebFileInfo& info)
{
    info.SetHomeURL(UpdateCheckUrl().toString());
    info.CurrentVersion = RunningBuild();
    info.InfoTags = UpdateCheckTags();
    info.UpdateKeyFile = UpdateKeyPath();
    info.DownloadHosts = QStringList{SiteHost(false), SiteHost(true)};
    info.VersionFormat = wfivBuildNumber;
    info.DateFormat = wfidNone;
    const THttpProxy proxy = GetHttpProxySettings();
    info.ProxyHost = proxy.EffectiveHost();
    info.ProxyPort = proxy.EffectivePort();
}

// No UI is set, so a refusal or error only reaches debug output and no question is asked; only a
// verified page announcing a newer build gives true.
bool UpdateAvailable()
{
    TWebFileInfo info;
    ConfigureUpdateCheck(info);
    return info.CheckInfo() && info.IsNewer();
}
