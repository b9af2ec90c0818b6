#pragma once
// TWebFileInfo: reads a page of META HTTP-EQUIV tags that announces the
// newest build of a product (version, name, date, download address),
// compares it with the running version, and downloads and starts the
// update on request.
//
// A page line counts when it holds META HTTP-EQUIV="name" (any case) with
// CONTENT="value" (exactly this spelling) on the same line; a later line
// with the same tag wins. Build numbers compare numerically part by part
// (see IsNewer).
//
// Everything the user sees goes through an IWebFileInfoUI: the windows
// install one (ui/web/webfileinfoui.h); without one nothing is shown and every
// question is answered no. Names from the page never become paths without
// passing DownloadFileName, and only http(s) addresses are fetched.
//
// An update is code from the network, so RunUpdate downloads and starts
// only what a signed page describes (web/updatesignature.h): with
// InfoTags.SignatureTag set, a page counts only when its description
// verifies with the public key in UpdateKeyFile and its download address is
// on one of DownloadHosts; anything else is refused with a message and
// leaves no results. The downloaded installer must have the signed SHA-256
// before it is put where the user chose and started, and it is given the
// signed SHA-256 of the program archive (/SHA256=...) to check in turn.
//
// UpdateAvailable and ServerReachable are what the program's automatic
// check uses (ui/form_update.h runs it).

#include "web/updatesignature.h"
#include "web/wfitags.h"

#include <QDate>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class IDownloadProgress;

enum TWfiVersionFormat { wfivBuildNumber, wfivSimpleString };
enum TWfiDateFormat { wfidDFSDate, wfidNone };
enum TWfiOption {
    wfioAlwaysOverwrite = 1,
    wfioDisplayUI = 2,
    wfioDisplayReadMe = 4,
    wfioRunUpdate = 8,
    wfioExitDuringUpdate = 16,
};

class IWebFileInfoUI {
public:
    enum TBoxKind { bkWarning, bkInformation };
    virtual ~IWebFileInfoUI() = default;
    // The system message box.
    virtual void MessageBox(const QString& text, const QString& caption, TBoxKind kind) = 0;
    // A yes/no question.
    virtual bool Ask(const QString& text, const QString& caption) = 0;
    // The plain message dialog for a failed HTTP status.
    virtual void MessageDialog(const QString& text) = 0;
    // The wait window while the page is read.
    virtual void BeginWait(const QString& text) = 0;
    virtual void EndWait() = 0;
    // A save dialog; the chosen path (empty: cancelled) and the chosen
    // filter (1-based).
    virtual QString SaveFileName(const QString& proposedName, const QStringList& filters, bool overwritePrompt,
                                 int* filterIndex) = 0;
    // The download progress window, shown until it is destroyed.
    virtual std::unique_ptr<IDownloadProgress> ProgressWindow(const QString& caption) = 0;
    // Starts the downloaded installer with its parameters.
    virtual bool OpenFile(const QString& path, const QString& params) = 0;
    virtual void ExitProgram() = 0;
    virtual QString ApplicationTitle() const = 0;
};

class TWebFileInfo : public QObject {
    Q_OBJECT
public:
    static constexpr int kReachableTimeoutMs = 5000;
    static constexpr qint64 kMaxPageSize = 1024 * 1024;
    static constexpr int kMaxRedirectTags = 5;

    explicit TWebFileInfo(QObject* parent = nullptr);
    ~TWebFileInfo() override;

    // Properties.
    QString HomeURL() const { return FHomeURL; }
    // Taken only when longer than 6 characters and an http:// (or https://)
    // address; clears Active.
    void SetHomeURL(const QString& url);
    QString CurrentVersion;
    TWfiVersionFormat VersionFormat = wfivBuildNumber;
    TWfiDateFormat DateFormat = wfidDFSDate;
    TWfiTags InfoTags;
    int Options = wfioDisplayUI | wfioDisplayReadMe | wfioRunUpdate | wfioExitDuringUpdate;
    QString ProxyHost; // empty: direct
    int ProxyPort = 80;
    QString sCheckUpdate;
    QString sVersionAvailable;
    QString sDownloadUpdateMsg;
    std::function<void(TWebFileInfo& sender, qint64 received, qint64 total)> OnDownloadProgress;
    bool Active() const { return FActive; }
    // The Ed25519 public key (a PEM file) signed pages are checked with.
    QString UpdateKeyFile;
    // Base addresses (scheme, host, port) a signed page may download from.
    QStringList DownloadHosts;

    // Results of a read.
    QString ProductName, ProductVersion, ProductDateStr, ProductAuthor, ProductAuthorEMail;
    QString ProductReadMe, ProductReadMeExt, DownloadURL, RunParams;
    QDate ProductDate;
    // The signed description's SHA-256 values (lower-case hex) and signature.
    QString InstallerSha256, ArchiveSha256, Signature;
    // The page read verified (signature, hashes, download host).
    bool Verified() const { return FVerified; }
    // The last failure was a refusal of the page or the download, already
    // shown with its reason (also in LastError).
    bool Refused() const { return FRefused; }
    QString LastError;
    // The plain file name DownloadURL names (empty when it names none).
    QString DownloadFileName() const;

    // The user interface (not owned); none: nothing is shown.
    void SetUI(IWebFileInfoUI* ui) { FUI = ui; }

    // Reads and parses the page; the result is also Active.
    bool CheckInfo();
    // Whether ProductVersion is newer than CurrentVersion.
    bool IsNewer() const;
    static bool IsNewerBuild(const QString& current, const QString& product);
    // Downloads url into localPath with the progress window (with
    // wfioDisplayUI); false with LastError when it failed.
    bool DownloadFile(const QString& url, const QString& localPath, const QString& caption);
    // The whole interactive update: check, ask, save, download, verify,
    // start. Only a verified page's installer is downloaded.
    bool RunUpdate();
    // Fills the results from a page's text.
    void ParsePage(const QByteArray& page);
    // One line of a page as ParsePage reads it: false when it holds no
    // META HTTP-EQUIV tag; else the tag's name and CONTENT value.
    static bool ReadMetaLine(const QByteArray& line, QString* name, QString* value);
    // The description the results make up, as it is signed.
    TUpdateDescription Description() const;
    // Whether url has the scheme, host and port of one of hosts.
    static bool OnDownloadHost(const QString& url, const QStringList& hosts);

    // A HEAD request for url answered with 200 within timeoutMs.
    static bool ServerReachable(const QString& url, const QString& proxyHost, int proxyPort, bool useProxy,
                                int timeoutMs = kReachableTimeoutMs);

private:
    bool checkInfo(int depth);
    // Empty when the parsed page verifies, else why it is refused.
    QString verifyPage() const;
    bool refuse(const QString& why);
    void clearResults();
    void message(const QString& text, const QString& caption, IWebFileInfoUI::TBoxKind kind);
    bool ask(const QString& text, const QString& caption);

    QString FHomeURL;
    QString FRedirectURL;
    bool FActive = false;
    bool FVerified = false;
    bool FRefused = false;
    IWebFileInfoUI* FUI = nullptr;
};

// Sets a TWebFileInfo up as the program checks for updates: the product
// site's check page, the running build, the dfs-* tags with the signed
// ones, the program tree's update key, downloads from the site's two hosts
// only, build numbers, no date parsing, the program's proxy settings.
void ConfigureUpdateCheck(TWebFileInfo& info);
// The tags of the program's check page (dfs-name, dfs-version, dfs-date,
// dfs-url, dfs-sha256, dfs-archive-sha256, dfs-signature).
TWfiTags UpdateCheckTags();
// The program tree's update key file (update-key.pem).
QString UpdateKeyPath();
// The running program's build number as the check compares it.
QString RunningBuild();
// Reads the check page (configured as above) and says whether it announces
// a newer build.
bool UpdateAvailable();
