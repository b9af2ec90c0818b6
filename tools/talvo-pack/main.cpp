// talvo-pack: builds skin, avatar and module packages (ZLB archives) from a
// folder, and reads them back.
//
//   talvo-pack [--store] [--store-dir] [--level N] [--recursive] FOLDER ARCHIVE
//   talvo-pack --list ARCHIVE
//   talvo-pack --verify ARCHIVE
//
// and signs the product site's update check page (updatesign.h).
//
// A package is installed without paths, so by default only the files at the
// top of FOLDER go in (sorted by name, so the same folder gives the same
// archive); --recursive adds sub-folders with their relative directories.

#include "updatesign.h"
#include "zlbwriter.h"

#include "packages/zlbarchive.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

namespace {
const char* const kUsage = "usage: talvo-pack [--store] [--store-dir] [--level N] [--recursive] FOLDER ARCHIVE\n"
                           "       talvo-pack --list ARCHIVE\n"
                           "       talvo-pack --verify ARCHIVE\n";
const char* const kOptions = "\n"
                             "  --store      keep the files as they are instead of deflating them\n"
                             "  --store-dir  keep the directory as it is instead of deflating it\n"
                             "  --level N    deflate level 1 (fast) to 9 (small, the default)\n"
                             "  --recursive  add sub-folders; entries carry their relative directory\n"
                             "  --list       show the entries: size, storage, CRC-32, name\n"
                             "  --verify     check the archive's checksum and every file's data and CRC-32\n";

void printUsage(FILE* to)
{
    // The two tools' texts are interleaved: both usage blocks come first, then both option lists.
    for (const char* part : {kUsage, kUpdateUsage, kOptions, kUpdateHelp})
        std::fputs(part, to);
}

int usage(const char* why)
{
    std::fprintf(stderr, "talvo-pack: %s\n", why);
    printUsage(stderr);
    // Wrong arguments exit with 2 and failed runs with 1, the same split that RunUpdateCommand
    // uses.
    return 2;
}

void print(const QString& line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
}
void complain(const QString& line)
{
    std::fprintf(stderr, "talvo-pack: %s\n", line.toLocal8Bit().constData());
}

// Gathers the files under folder, hidden ones included, each with its name and its directory
// relative to folder. Separators are written as backslashes, as the archive stores them. Under
// --recursive, folder/blue/a.png gives name a.png and dir blue. Without recursion, cut is -1, so
// mid(0) keeps the whole name and dir stays empty.
QList<TZLBSource> collect(const QString& folder, bool recursive)
{
    QList<TZLBSource> files;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                    recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = root.relativeFilePath(path);
        const qsizetype cut = rel.lastIndexOf(u'/');
        QString dir = cut < 0 ? QString() : rel.left(cut);
        dir.replace(u'/', u'\\');
        files.append({path, rel.mid(cut + 1), dir});
    }
    // Sorts by directory, then by name, using QString's case-sensitive comparison. The entry order
    // then depends only on the folder's contents, not on the order the file system lists them.
    std::sort(files.begin(), files.end(), [](const TZLBSource& a, const TZLBSource& b) {
        return a.relativeDir != b.relativeDir ? a.relativeDir < b.relativeDir : a.name < b.name;
    });
    return files;
}

// Prints the trailer summary, then one row per entry. Each row shows the size right-aligned in 10
// columns and the storage padded to eight characters so the columns line up. The CRC follows as
// eight zero-padded hex digits, then the name, prefixed with its directory and a backslash when it
// has one.
int list(const QString& archive)
{
    TZLBArchive a;
    a.Open(archive);
    const TZLBTrailer& t = a.Trailer();
    print(QStringLiteral("%1 entries, directory %2 at %3")
              .arg(a.Count())
              .arg(t.DirCompressed ? QStringLiteral("deflated") : QStringLiteral("stored"))
              .arg(t.DirOffset));
    for (int i = 0; i < a.Count(); ++i) {
        const TZLBEntry e = a.GetEntry(i);
        QString name = e.FileName();
        if (!e.RelativeDir().isEmpty())
            name = e.RelativeDir() + u'\\' + name;
        print(QStringLiteral("%1  %2  %3  %4")
                  .arg(e.Size(), 10)
                  .arg(e.Stored() ? QStringLiteral("stored  ") : QStringLiteral("deflated"))
                  .arg(e.CRC(), 8, 16, QLatin1Char('0'))
                  .arg(name));
    }
    return 0;
}

int verify(const QString& archive)
{
    // Extracts as an import does (without paths, every CRC checked) into a
    // scratch folder that goes away afterwards.
    TZLBArchive a;
    a.setCheckCRC(true);
    a.Open(archive);
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        complain(QStringLiteral("no temporary folder to extract into"));
        return 1;
    }
    a.ExtractAll(scratch.path());
    // Reaching this line means Open and ExtractAll returned normally; anything thrown as
    // EZLBArchive is reported by main instead.
    print(QStringLiteral("%1: %2 entries, all intact").arg(archive).arg(a.Count()));
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // Any argument that is exactly an update mode hands the whole list to the signing code, so
    // options such as --key or --out never reach the loop below.
    if (IsUpdateCommand(args))
        return RunUpdateCommand(args);
    TZLBWriteOptions options;
    bool recursive = false;
    QString mode;
    QStringList paths;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--store")) {
            options.storeEntries = true;
        } else if (a == QLatin1String("--store-dir")) {
            options.storeDirectory = true;
        } else if (a == QLatin1String("--recursive")) {
            recursive = true;
        } else if (a == QLatin1String("--level") && i + 1 < args.size()) {
            bool ok = false;
            options.level = args[++i].toInt(&ok);
            if (!ok || options.level < 1 || options.level > 9)
                return usage("--level needs a number from 1 to 9");
        } else if (a == QLatin1String("--list") || a == QLatin1String("--verify")) {
            // If both --list and --verify are given, the later one wins.
            mode = a;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            printUsage(stdout);
            return 0;
        } else if (a.startsWith(QLatin1String("--"))) {
            return usage("unknown option");
        } else {
            paths.append(a);
        }
    }
    // Only list and verify run inside the try, and only after the one-archive check has passed, so
    // paths[0] exists in the catch.
    try {
        if (!mode.isEmpty()) {
            if (paths.size() != 1)
                return usage("name one archive");
            return mode == QLatin1String("--list") ? list(paths[0]) : verify(paths[0]);
        }
    } catch (const EZLBArchive& e) {
        complain(paths[0] + QStringLiteral(": ") + e.Message());
        return 1;
    }
    if (paths.size() != 2)
        return usage("name a folder and an archive");
    if (!QFileInfo(paths[0]).isDir())
        return usage("the first name is not a folder");
    QString why;
    // collect's sorted list goes straight to the writer, which fills why on failure.
    if (!WriteZLBArchive(paths[1], collect(paths[0], recursive), options, &why)) {
        complain(why);
        return 1;
    }
    return 0;
}
