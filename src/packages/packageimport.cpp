#include "packages/packageimport.h"

#include "config/appdir.h"
#include "config/dformat.h"
#include "config/fileutil.h"
#include "config/lang.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>

namespace {
[[noreturn]] void cannotCreate()
{
    throw EZLBArchive(EZLBArchive::zeDestPath, QStringLiteral("Unable to create destination path"));
}

bool renamePath(const QString& from, const QString& to)
{
    // rename(2): atomic, replaces an empty folder or a file, never copies.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool exists(const QString& path)
{
    const QFileInfo fi(path);
    return fi.exists() || fi.isSymLink();
}

QString withSlash(QString dir)
{
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

QString programFolder(const QString& name)
{
    return withSlash(FindFileCI(AppDir(), name));
}

// A scratch folder inside `parent` (so renames out of it stay on one file
// system), hidden from the folder lists of skins and avatars.
std::unique_ptr<QTemporaryDir> scratchIn(const QString& parent, const QString& what)
{
    auto dir = std::make_unique<QTemporaryDir>(parent + u'.' + what + QStringLiteral("-XXXXXX"));
    if (!dir->isValid())
        cannotCreate();
    return dir;
}

// Scratch folders an interrupted import left behind (the program was killed
// halfway) go before the next import into the same folder. Imports never
// make links: a link of such a name is not theirs, and removing "it"
// recursively would empty the folder it points to.
void removeStaleScratch(const QString& parent)
{
    const QRegularExpression scratch(QStringLiteral("^\\.(import|replaced)-[A-Za-z0-9]{6}$"));
    const QDir d(parent);
    for (const QString& n : d.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks))
        if (scratch.match(n).hasMatch())
            QDir(d.filePath(n)).removeRecursively();
}

// Opens the archive and extracts every entry, CRC checked, into a scratch
// folder inside `parent`.
std::unique_ptr<QTemporaryDir> extractChecked(const QString& archivePath, const QString& parent)
{
    removeStaleScratch(parent);
    TZLBArchive archive;
    archive.setCheckCRC(true);
    archive.Open(archivePath);
    auto staging = scratchIn(parent, QStringLiteral("import"));
    archive.ExtractAll(staging->path());
    archive.Close();
    return staging;
}

bool importFolder(const QString& destinationRoot, const char* defaultRoot, const QString& archivePath,
                  const QString& name)
{
    const QString root =
        destinationRoot.isEmpty() ? programFolder(QLatin1String(defaultRoot)) : withSlash(destinationRoot);
    const QString folder = name.isEmpty() ? QFileInfo(archivePath).completeBaseName() : name;
    // The folder name comes from a file or a web address: it must stay a
    // single plain name inside the root.
    if (!IsSafeArchiveFileName(folder))
        cannotCreate();
    if (!QDir().mkpath(root))
        cannotCreate();
    const QString destination = FindFileCI(root, folder);

    auto staging = extractChecked(archivePath, root);

    // Swap: the old folder moves aside into a scratch folder, the new one
    // takes its place, and only then does the old one go. It goes as an
    // entry of the scratch folder, so a link the user put there is removed
    // itself and never followed.
    std::unique_ptr<QTemporaryDir> old;
    QString aside;
    if (exists(destination)) {
        old = scratchIn(root, QStringLiteral("replaced"));
        aside = old->filePath(QStringLiteral("old"));
        if (!renamePath(destination, aside))
            cannotCreate();
    }
    if (!renamePath(staging->path(), destination)) {
        if (old)
            renamePath(aside, destination);
        cannotCreate();
    }
    staging->setAutoRemove(false);
    return true; // `old` takes the previous version with it
}
} // namespace

TPackageKind PackageKindOf(const QString& path)
{
    const QString p = path.toLower();
    if (p.endsWith(QLatin1String(".tsa")))
        return TPackageKind::Skin;
    if (p.endsWith(QLatin1String(".tma")))
        return TPackageKind::Module;
    if (p.endsWith(QLatin1String(".taa")))
        return TPackageKind::Avatar;
    if (p.endsWith(QLatin1String(".tpi")))
        return TPackageKind::PlugIn;
    return TPackageKind::None;
}

QString PackageCaption(TPackageKind kind)
{
    switch (kind) {
    case TPackageKind::Skin:
        return QStringLiteral("Skin Import");
    case TPackageKind::Module:
        return QStringLiteral("Module Import");
    case TPackageKind::Avatar:
        return QStringLiteral("Avatar Import");
    case TPackageKind::PlugIn:
        return QStringLiteral("Module Start");
    default:
        return QString();
    }
}

QString PackageDisplayName(const QString& fileName)
{
    QString n = QFileInfo(fileName).fileName();
    n.chop(std::min<qsizetype>(4, n.size()));
    n = n.toLower();
    if (!n.isEmpty())
        n[0] = n[0].toUpper();
    return n;
}

bool ImportSkinArchive(const QString& destinationRoot, const QString& archivePath, const QString& name)
{
    return importFolder(destinationRoot, "skins", archivePath, name);
}

bool ImportAvatarArchive(const QString& destinationRoot, const QString& archivePath, const QString& name)
{
    return importFolder(destinationRoot, "avatar", archivePath, name);
}

bool ImportModuleArchive(const QString& destination, const QString& archivePath, const TModuleRunning& running)
{
    const QString dest = destination.isEmpty() ? programFolder(QStringLiteral("modules")) : withSlash(destination);
    if (!QDir().mkpath(dest))
        cannotCreate();
    auto staging = extractChecked(archivePath, dest);

    struct Move {
        QString staged, target, backup;
        bool placed = false;
    };
    QList<Move> moves;
    const QStringList names =
        QDir(staging->path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& n : names) {
        Move m;
        m.staged = staging->path() + u'/' + n;
        m.target = FindFileCI(dest, n); // the installed spelling, when there is one
        // A folder of that name is not ours to replace.
        if (QFileInfo(m.target).isDir())
            cannotCreate();
        if (exists(m.target) && running && running(m.target)) {
            QString text = LangText(QStringLiteral("Import"), 21);
            if (text.isEmpty())
                text = QStringLiteral("The module %s is running. Close it and install the package again.");
            throw EZLBArchive(EZLBArchive::zeModuleRunning, DFormat(text, {QFileInfo(m.target).completeBaseName()}));
        }
        moves.append(m);
    }

    // All or nothing: replaced files wait in a scratch folder until every
    // new file is in place, and go back when one cannot be placed.
    auto backups = scratchIn(dest, QStringLiteral("replaced"));
    for (int i = 0; i < moves.size(); ++i) {
        Move& m = moves[i];
        bool ok = true;
        if (exists(m.target)) {
            m.backup = backups->path() + u'/' + QString::number(i);
            ok = renamePath(m.target, m.backup);
            if (!ok)
                m.backup.clear();
        }
        ok = ok && renamePath(m.staged, m.target);
        if (!ok) {
            for (int j = i; j >= 0; --j) {
                const Move& u = moves[j];
                if (u.placed)
                    QFile::remove(u.target);
                if (!u.backup.isEmpty())
                    renamePath(u.backup, u.target);
            }
            cannotCreate();
        }
        m.placed = true;
    }
    return true;
}
