#include "packages/packagedispatch.h"

#include "config/appdir.h"
#include "config/dformat.h"
#include "config/fileutil.h"
#include "config/lang.h"
#include "web/sitepaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/xattr.h>

namespace {
QString LT(int n)
{
    return LangText(QStringLiteral("Import"), n);
}

// The texts of one kind: the question, the question when the package is
// there already (web imports), the failed download.
struct KindTexts {
    int ask, askText, againAsk, againText, downloadFailed;
};

KindTexts textsOf(TPackageKind kind)
{
    switch (kind) {
    case TPackageKind::Skin:
        return {2, 3, 7, 1, 16};
    case TPackageKind::Module:
        return {9, 10, 20, 19, 18};
    default:
        return {14, 15, 13, 1, 17};
    }
}

// Runs the kind's import into the program's folders; the exception's
// message goes to the user.
bool runImport(TPackageKind kind, const QString& file, const QString& folderName, const TPackageHooks& hooks)
{
    if (hooks.busy)
        hooks.busy(true);
    try {
        switch (kind) {
        case TPackageKind::Skin:
            ImportSkinArchive(QString(), file, folderName);
            break;
        case TPackageKind::Avatar:
            ImportAvatarArchive(QString(), file, folderName);
            break;
        default:
            ImportModuleArchive(QString(), file, hooks.moduleRunning);
            break;
        }
    } catch (const EZLBArchive& e) {
        if (hooks.busy)
            hooks.busy(false);
        if (hooks.notify)
            hooks.notify(e.Message());
        return false;
    }
    if (hooks.busy)
        hooks.busy(false);
    return true;
}

bool ask(const TPackageHooks& hooks, TPackageKind kind, const QString& upper, const QString& lower)
{
    return hooks.ask && hooks.ask(PackageCaption(kind), upper, lower);
}

bool installed(TPackageKind kind, const QString& displayName)
{
    switch (kind) {
    case TPackageKind::Skin:
        return QFileInfo(FindFileCI(AppDir(), QStringLiteral("skins/") + displayName)).isDir();
    case TPackageKind::Module:
        return QFileInfo::exists(
            FindFileCI(AppDir(), QStringLiteral("modules/") + displayName + QStringLiteral(".tpi")));
    default:
        return QFileInfo(FindFileCI(AppDir(), QStringLiteral("avatar/") + displayName)).isDir();
    }
}
// The host a package from the web comes from, as the question names it:
// in ASCII (a look-alike in another script shows as what it is), with the
// port when the address has one.
QString shownHost(const QUrl& url)
{
    QString host = url.host(QUrl::EncodeUnicode);
    if (url.port() != -1)
        host += u':' + QString::number(url.port());
    return host;
}

// The question, the import under `fileName`'s name and the notice.
TPackageResult askAndImport(TPackageKind kind, const QString& path, const QString& fileName, const TPackageHooks& hooks)
{
    const QString display = PackageDisplayName(fileName);
    const KindTexts t = textsOf(kind);
    if (!ask(hooks, kind, LT(t.ask), DFormat(LT(t.askText), {display})))
        return TPackageResult::Declined;
    if (!runImport(kind, path, QFileInfo(fileName).completeBaseName(), hooks))
        return TPackageResult::Failed;
    if (hooks.notify)
        hooks.notify(DFormat(LT(8), {display}));
    return TPackageResult::Installed;
}
// A module file is a program: it is started only after the user said yes,
// told where it came from and what it replaces, and never over a running
// module of that name.
TPackageResult askAndStartModule(const QString& path, const TPackageHooks& hooks)
{
    const QFileInfo file(path);
    const QString fileName = file.fileName();
    if (!file.isFile() || !IsPlainFileName(fileName))
        return TPackageResult::Failed;
    // The file the question speaks of is the one that is replaced and run.
    const QString target = ModuleFileTarget(fileName);
    const QString display = QFileInfo(fileName).completeBaseName();
    const auto running = [&] {
        const QFileInfo installed(target);
        if (!installed.isFile() || !hooks.moduleRunning || !hooks.moduleRunning(target))
            return false;
        if (hooks.notify)
            hooks.notify(DFormat(LT(28), {display}));
        return true;
    };
    if (running())
        return TPackageResult::Failed;
    const QFileInfo installed(target);
    const bool replaces = installed.isFile() && installed.canonicalFilePath() != file.canonicalFilePath();
    QString question = DFormat(LT(25), {fileName});
    question += u'\n' + DFormat(LT(26), {FileOrigin(path)});
    if (replaces)
        question += u'\n' + DFormat(LT(27), {display});
    if (!hooks.ask || !hooks.ask(PackageCaption(TPackageKind::PlugIn), LT(24), question))
        return TPackageResult::Declined;
    // The question ran the event loop: the module may have been started or
    // the file removed meanwhile.
    if (!QFileInfo(path).isFile())
        return TPackageResult::Failed;
    if (running())
        return TPackageResult::Failed;
    if (!hooks.startModule || !hooks.startModule(path, target)) {
        if (hooks.notify)
            hooks.notify(DFormat(LT(29), {fileName}));
        return TPackageResult::Failed;
    }
    return TPackageResult::Started;
}
} // namespace

QString ModuleFileTarget(const QString& fileName)
{
    const QString modules = AppDir() + QStringLiteral("modules/");
    if (QFileInfo::exists(modules + fileName))
        return modules + fileName;
    // Installed under another case: that file is the one replaced. Only the
    // name is matched so: the modules folder itself is the one of this spelling.
    const QStringList names = QDir(modules).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names)
        if (name.compare(fileName, Qt::CaseInsensitive) == 0)
            return modules + name;
    return modules + fileName;
}

QString FileOrigin(const QString& path)
{
    // Browsers note the address a download came from with the file; a file
    // without one is named by its folder.
    QByteArray value(2048, Qt::Uninitialized);
    const ssize_t n =
        ::getxattr(QFile::encodeName(path).constData(), "user.xdg.origin.url", value.data(), size_t(value.size()));
    if (n > 0) {
        const QUrl url(QString::fromUtf8(value.left(n)), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (url.isValid() &&
            (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ftp")))
            return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    }
    return QDir::toNativeSeparators(QFileInfo(path).absolutePath());
}

TPackageOutcome OpenPackageFile(const QString& path, const TPackageHooks& hooks)
{
    TPackageOutcome out;
    out.kind = PackageKindOf(path);
    switch (out.kind) {
    case TPackageKind::None:
        return out;
    case TPackageKind::PlugIn:
        out.result = askAndStartModule(path, hooks);
        return out;
    default:
        break;
    }
    // Taken in lower case, as paths handed to the program always were.
    const QString lowerName = QFileInfo(path).fileName().toLower();
    out.result = askAndImport(out.kind, path, lowerName, hooks);
    return out;
}

TPackageResult ImportPackageFile(TPackageKind kind, const QString& path, const TPackageHooks& hooks)
{
    if (kind != TPackageKind::Skin && kind != TPackageKind::Module && kind != TPackageKind::Avatar)
        return TPackageResult::Ignored;
    const TPackageResult r = askAndImport(kind, path, QFileInfo(path).fileName(), hooks);
    if (r == TPackageResult::Installed && hooks.refresh)
        hooks.refresh(kind);
    return r;
}

bool ImportPackageFromUrl(TPackageKind kind, const QUrl& url, const TPackageHooks& hooks)
{
    if (kind != TPackageKind::Skin && kind != TPackageKind::Module && kind != TPackageKind::Avatar)
        return false;
    const KindTexts t = textsOf(kind);
    // The name comes from a web page: only a plain file name will do, and it
    // lands in a folder of our own, never at a guessable path.
    const QString encoded = url.path(QUrl::FullyEncoded);
    const QString fileName = QUrl::fromPercentEncoding(encoded.mid(encoded.lastIndexOf(u'/') + 1).toUtf8());
    const QString display = PackageDisplayName(fileName);
    if (!IsSafeArchiveFileName(fileName) || display.isEmpty()) {
        if (hooks.notify)
            hooks.notify(DFormat(LT(t.downloadFailed), {display.isEmpty() ? url.toDisplayString() : display}));
        return false;
    }
    const bool again = installed(kind, display);
    // Any page may offer a package (a module is a program): the question
    // names where it comes from and warns of any host but the program's
    // own site.
    QString question = DFormat(LT(again ? t.againText : t.askText), {display});
    question += u'\n' + DFormat(LT(22), {shownHost(url)});
    if (!OnProductSite(url))
        question += u'\n' + DFormat(LT(23), {shownHost(url)});
    if (!ask(hooks, kind, LT(again ? t.againAsk : t.ask), question))
        return false;

    QTemporaryDir scratch;
    const QString file = scratch.filePath(fileName);
    if (!scratch.isValid() || !hooks.download || !hooks.download(url, file, kMaxPackageFileSize) ||
        !QFileInfo(file).isFile()) {
        if (hooks.notify)
            hooks.notify(DFormat(LT(t.downloadFailed), {display}));
        return false;
    }
    if (!runImport(kind, file, QString(), hooks))
        return false;
    if (hooks.notify)
        hooks.notify(DFormat(LT(8), {display}));
    if (hooks.refresh)
        hooks.refresh(kind);
    return true;
}

bool ImportSkinFromUrl(const QUrl& url, const TPackageHooks& hooks)
{
    return ImportPackageFromUrl(TPackageKind::Skin, url, hooks);
}

bool ImportModuleFromUrl(const QUrl& url, const TPackageHooks& hooks)
{
    return ImportPackageFromUrl(TPackageKind::Module, url, hooks);
}

bool ImportAvatarFromUrl(const QUrl& url, const TPackageHooks& hooks)
{
    return ImportPackageFromUrl(TPackageKind::Avatar, url, hooks);
}
