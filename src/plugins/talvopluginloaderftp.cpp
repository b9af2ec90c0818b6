// The FTP loader: the module server's listing, descriptions and downloads.
#include "config/codec.h"
#include "config/fileutil.h"
#include "config/ini.h"
#include "config/inifile.h"
#include "net/ftpclient.h"
#include "plugins/talvopluginloader.h"

#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

namespace {
// What a server may send: descriptions are text for a memo, a listing is
// names, a module is a library. More is given up (a server must not fill
// the disk).
constexpr qint64 kMaxDescription = 64 * 1024;
// A name listing is cut at 1 MiB, both when it is fetched and when it is parsed.
constexpr qint64 kMaxListing = 1024 * 1024;
// Passed to Retrieve as the largest module accepted; if the download fails, Download deletes the
// partial file.
constexpr qint64 kMaxModule = 256 * 1024 * 1024;

// The temporary files of the FTP loader, in the modules folder.
const char* const kListFile = "_SRVLIST.TMP";
// Fixed names mean one set of temporary description files per modules folder; CloseModule deletes
// them.
const char* const kIniFile = "_PI_INI.TMP";
const char* const kDizFile = "_PI_DIZ.TMP";

} // namespace

QStringList ModuleNamesFromListing(const QByteArray& listing)
{
    QStringList list;
    // Only plain names of module files: nothing the server says becomes a
    // path anywhere but in the modules folder.
    for (const QByteArray& raw : listing.left(kMaxListing).split('\n')) {
        QString name = FromAnsi(raw.trimmed());
        const int slash = name.lastIndexOf(u'/');
        // Strips a leading directory only when it is "modules/" and the name has no other slash:
        // "modules/chat.tpi" becomes "chat.tpi", while "a/modules/chat.tpi" is kept whole and left
        // to the plain-name check.
        if (slash >= 0 && slash == name.indexOf(u'/') && name.startsWith(QLatin1String("modules/")))
            name = name.mid(slash + 1); // some servers answer with the directory
        // The extension test ignores case but the duplicate test does not, so "Chat.tpi" and
        // "chat.tpi" both stay.
        if (IsPlainFileName(name) && name.endsWith(QLatin1String(".tpi"), Qt::CaseInsensitive) && !list.contains(name))
            list.append(name);
    }
    return list;
}

QString ModuleServerHost()
{
    return IniReadStringDef(QStringLiteral("Modules"), QStringLiteral("FTPHost"), QStringLiteral("127.0.0.1"))
        .trimmed();
}

int ModuleServerPort()
{
    const int p = IniReadInteger(QStringLiteral("Modules"), QStringLiteral("FTPPort"), 21);
    // Values outside 1..65535, such as 0 or 70000, fall back to 21.
    return p > 0 && p < 65536 ? p : 21;
}

TTALVOPlugInLoaderFTP::TTALVOPlugInLoaderFTP(TTALVOPlugInLoaderLocal* local) : FLocal(local)
{
    // RaiseError throws out of the constructor, so a loader without a local one is never completed
    // and has no client.
    if (!FLocal)
        RaiseError(2048);
    FClient = std::make_unique<TFtpClient>();
    FClient->TimeoutSeconds = 40;
}

TTALVOPlugInLoaderFTP::~TTALVOPlugInLoaderFTP()
{
    CloseModule();
    // A destructor must not let the abort escape.
    try {
        Disconnect();
    } catch (const EPlugInLoaderAbort&) {
    }
}

QString TTALVOPlugInLoaderFTP::GetErrorMessage(int code) const
{
    switch (code) {
    case 2048:
        return QStringLiteral("Ungültige Objektreferenz auf TTALVOPlugInLoaderLocal!");
    case 2049:
        return QStringLiteral("FTP-Fehler!");
    default:
        return TTALVOPlugInLoader::GetErrorMessage(code);
    }
}

void TTALVOPlugInLoaderFTP::raise(const QString& message, int code)
{
    const ETALVOPlugInLoaderFTP e(message, code);
    if (OnReport)
        OnReport(e);
}

QString TTALVOPlugInLoaderFTP::tempPath(const char* name) const
{
    return FLocal->ModulesDir() + QLatin1String(name);
}

void TTALVOPlugInLoaderFTP::Connect()
{
    if (FConnected)
        return;
    // The wait cursor is only touched when a GUI application exists, so tools and tests without
    // one can still connect.
    const bool gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    if (gui)
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    FClient->Host = ModuleServerHost();
    FClient->Port = ModuleServerPort();
    FClient->UserName.clear();
    FClient->Password.clear();
    FClient->HostDirectory.clear();
    // Each step runs only if the one before succeeded; any failure counts as not connected.
    const bool ok = FClient->Connect() && FClient->Connected() && FClient->ChangeDir(QStringLiteral("modules"));
    if (gui)
        QGuiApplication::restoreOverrideCursor();
    // The flag is set before raising, so a failed attempt leaves the loader disconnected and a
    // later Connect tries again.
    FConnected = ok;
    if (!ok) {
        // Quit ends whatever part of the session came up.
        FClient->Quit();
        RaiseError(2049);
    }
}

void TTALVOPlugInLoaderFTP::Disconnect()
{
    if (FConnected)
        FClient->Quit();
    FConnected = false;
}

bool TTALVOPlugInLoaderFTP::ListModules(QStringList& list)
{
    list.clear();
    const QString file = tempPath(kListFile);
    // The listing goes through a temporary file, which is removed on every path before the result
    // or the error is given.
    const bool ok = FClient->NameList(file, kMaxListing);
    QByteArray data;
    if (ok) {
        QFile f(file);
        if (f.open(QIODevice::ReadOnly))
            data = f.read(kMaxListing);
    }
    QFile::remove(file);
    if (!ok)
        RaiseError(2049);
    list = ModuleNamesFromListing(data);
    // True only when at least one module name survives the filtering.
    return !list.isEmpty();
}

void TTALVOPlugInLoaderFTP::OpenModule(const QString& fileName)
{
    CloseModule();
    // Checked before any request, so a name that is not plain never reaches the server.
    if (!IsPlainFileName(fileName))
        RaiseError(2049);
    const QString base = QFileInfo(fileName).completeBaseName();
    FIniFile = tempPath(kIniFile);
    // The .ini is fetched first. If the .diz then fails, the .ini and its reader are undone too,
    // so a failed open leaves no temporary files behind and the loader closed.
    if (!FClient->Retrieve(base + QStringLiteral(".ini"), FIniFile, nullptr, kMaxDescription)) {
        QFile::remove(FIniFile);
        FIniFile.clear();
        RaiseError(2049);
    }
    FIni = std::make_unique<TIniFile>(FIniFile);
    FDizFile = tempPath(kDizFile);
    if (!FClient->Retrieve(base + QStringLiteral(".diz"), FDizFile, nullptr, kMaxDescription)) {
        QFile::remove(FDizFile);
        FDizFile.clear();
        FIni.reset();
        QFile::remove(FIniFile);
        FIniFile.clear();
        RaiseError(2049);
    }
    // Open only after both files are in place.
    FOpen = true;
}

void TTALVOPlugInLoaderFTP::CloseModule()
{
    // The reader is dropped before its file is deleted.
    FIni.reset();
    if (!FIniFile.isEmpty())
        QFile::remove(FIniFile);
    if (!FDizFile.isEmpty())
        QFile::remove(FDizFile);
    FIniFile.clear();
    FDizFile.clear();
    FOpen = false;
}

QString TTALVOPlugInLoaderFTP::iniString(const char* key)
{
    requireOpen();
    // All text fields come from section PlugInInfo of the fetched .ini; requireOpen throws before
    // FIni is used when nothing is open.
    return FIni->ReadString(QStringLiteral("PlugInInfo"), QLatin1String(key));
}
QString TTALVOPlugInLoaderFTP::GetName()
{
    return iniString("Name");
}
QString TTALVOPlugInLoaderFTP::GetShortDescription()
{
    return iniString("ShortDescription");
}
QString TTALVOPlugInLoaderFTP::GetAuthor()
{
    return iniString("Author");
}
QString TTALVOPlugInLoaderFTP::GetCompany()
{
    return iniString("Company");
}
QString TTALVOPlugInLoaderFTP::GetCopyright()
{
    return iniString("Copyright");
}
int TTALVOPlugInLoaderFTP::GetMajorVersion()
{
    requireOpen();
    // A missing version reads as 0.
    return FIni->ReadInteger(QStringLiteral("PlugInInfo"), QStringLiteral("MajorVersion"), 0);
}
int TTALVOPlugInLoaderFTP::GetMinorVersion()
{
    requireOpen();
    return FIni->ReadInteger(QStringLiteral("PlugInInfo"), QStringLiteral("MinorVersion"), 0);
}

QString TTALVOPlugInLoaderFTP::GetDescription()
{
    requireOpen();
    QFile f(FDizFile);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return FromAnsi(f.read(kMaxDescription));
}

qint64 TTALVOPlugInLoaderFTP::GetRemoteSize(const QString& remoteName)
{
    // A name that is not plain is treated like a failed size query: -1, then error 2049.
    const qint64 size = IsPlainFileName(remoteName) ? FClient->Size(remoteName) : -1;
    if (size < 0)
        RaiseError(2049);
    return size;
}

void TTALVOPlugInLoaderFTP::Download(const QString& remoteName, const QString& localPath,
                                     const std::function<void(qint64 bytes, bool& cancel)>& progress)
{
    // Whatever part of the file arrived is deleted, including after progress set cancel.
    if (!IsPlainFileName(remoteName) || !FClient->Retrieve(remoteName, localPath, progress, kMaxModule)) {
        QFile::remove(localPath);
        RaiseError(2049);
    }
}
