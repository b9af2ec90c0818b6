/*
 * Implements the key-pair, signing and page-checking commands that main hands over whenever an
 * argument names one of the update modes. RunUpdateCommand parses the arguments into a mode and an
 * Options record, then calls genkey, sign or verifyPage. Each of these reads its inputs under a
 * size limit through readFile, reports failures through complain (exit 1) or usage (exit 2), and
 * writes results through writeFile. Signing rebuilds the page without its old hash and signature
 * tags and inserts fresh ones after the last download tag. The result is then parsed again and
 * verified with the key's public half before anything is written.
 */
#include "updatesign.h"

#include "web/updatesignature.h"
#include "web/webfileinfo.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cstdio>

namespace {
// Matched exactly, so an argument such as --verify is not a mode here; a second mode on one
// command line is rejected.
const QStringList kModes = {QStringLiteral("--genkey"), QStringLiteral("--sign"), QStringLiteral("--verify-page")};
// Each of these takes the next argument as its value; anything else starting with -- is an unknown
// option.
const QStringList kValueOptions = {QStringLiteral("--key"),
                                   QStringLiteral("--installer"),
                                   QStringLiteral("--archive"),
                                   QStringLiteral("--installer-sha256"),
                                   QStringLiteral("--archive-sha256"),
                                   QStringLiteral("--out")};

void say(const QString& line)
{
    std::printf("%s\n", line.toLocal8Bit().constData());
}
int complain(const QString& line)
{
    std::fprintf(stderr, "talvo-pack: %s\n", line.toLocal8Bit().constData());
    return 1;
}
int usage(const char* why)
{
    std::fprintf(stderr, "talvo-pack: %s\nusage:\n%s", why, kUpdateUsage);
    return 2;
}

// Reads at most max + 1 bytes, so an oversize file is caught without loading all of it. With max
// 4096, a 4096-byte file passes, while a 5000-byte one yields 4097 bytes and fails. why is set on
// every false return.
bool readFile(const QString& path, qint64 max, QByteArray* data, QString* why)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *why = path + QStringLiteral(": ") + f.errorString();
        return false;
    }
    *data = f.read(max + 1);
    if (data->size() > max) {
        *why = path + QStringLiteral(": too large");
        return false;
    }
    return true;
}

// QSaveFile writes to a temporary file and renames it over path only at commit, so a failed write
// leaves the previous file in place.
bool writeFile(const QString& path, const QByteArray& data, bool secret, QString* why)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        *why = path + QStringLiteral(": ") + f.errorString();
        return false;
    }
    // A private key is for its owner's eyes only, from the first byte on.
    if (secret)
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(data);
    if (!f.commit()) {
        *why = path + QStringLiteral(": ") + f.errorString();
        return false;
    }
    return true;
}

// An existing private key is kept and its public half is derived from it; only a missing key is
// generated, so rerunning never replaces a signing key. The public file is rewritten only when its
// bytes differ.
int genkey(const QString& privatePath, const QString& publicPath)
{
    QString why;
    QByteArray privatePem, publicPem;
    if (QFileInfo::exists(privatePath)) {
        if (!readFile(privatePath, kMaxUpdateKeyFileSize, &privatePem, &why))
            return complain(why);
        publicPem = UpdatePublicKeyOf(privatePem);
        if (publicPem.isEmpty())
            return complain(privatePath + QStringLiteral(" is not an unencrypted Ed25519 private key"));
    } else {
        if (!GenerateUpdateKeyPair(&privatePem, &publicPem))
            return complain(QStringLiteral("no key pair could be made"));
        if (!writeFile(privatePath, privatePem, true, &why))
            return complain(why);
    }
    QFile old(publicPath);
    // A public file that is missing or cannot be opened short-circuits the test and is written
    // below.
    if (old.open(QIODevice::ReadOnly) && old.read(kMaxUpdateKeyFileSize + 1) == publicPem)
        return 0;
    if (!writeFile(publicPath, publicPem, false, &why))
        return complain(why);
    return 0;
}

struct Options {
    QString page, key, installer, archive, installerSha256, archiveSha256, out;
};

// A SHA-256 given as a file or as hex digits.
bool sha256Of(const QString& file, const QString& hex, const char* what, QString* result, QString* why)
{
    // True both when neither is given and when both are, so exactly one source must be named.
    if (file.isEmpty() == hex.isEmpty()) {
        *why = QStringLiteral("name the %1 or its SHA-256 (one of them)").arg(QLatin1String(what));
        return false;
    }
    if (!hex.isEmpty()) {
        if (!IsSha256Hex(hex)) {
            *why = QStringLiteral("the %1's SHA-256 is not 64 hex digits").arg(QLatin1String(what));
            return false;
        }
        *result = hex.toLower();
        return true;
    }
    *result = FileSha256(file);
    if (result->isEmpty()) {
        *why = file + QStringLiteral(": cannot be read");
        return false;
    }
    return true;
}

QString metaLine(const QString& tag, const QString& value)
{
    return QStringLiteral("<META HTTP-EQUIV=\"%1\" CONTENT=\"%2\">").arg(tag, value);
}

int sign(const Options& o)
{
    QString why;
    QByteArray page, privatePem;
    if (!readFile(o.page, TWebFileInfo::kMaxPageSize, &page, &why) ||
        !readFile(o.key, kMaxUpdateKeyFileSize, &privatePem, &why))
        return complain(why);
    const QByteArray publicPem = UpdatePublicKeyOf(privatePem);
    if (publicPem.isEmpty())
        return complain(o.key + QStringLiteral(" is not an unencrypted Ed25519 private key"));
    QString installerSha256, archiveSha256;
    if (!sha256Of(o.installer, o.installerSha256, "installer", &installerSha256, &why) ||
        !sha256Of(o.archive, o.archiveSha256, "archive", &archiveSha256, &why))
        return complain(why);

    // The old signed tags go; the new ones follow the page's last dfs-url
    // line. Lines are read exactly as the client reads them.
    const TWfiTags tags = UpdateCheckTags();
    // These three tags are dropped wherever they appear, so re-signing a signed page replaces its
    // tags instead of adding a second set.
    const QStringList replaced = {tags.InstallerHashTag, tags.ArchiveHashTag, tags.SignatureTag};
    // Splitting on \n leaves each line's \r in place on a CRLF page; the inserted lines get a \r
    // of their own below, so the page keeps one line ending throughout.
    const bool crlf = page.contains("\r\n");
    QList<QByteArray> lines;
    qsizetype insertAt = -1;
    for (const QByteArray& line : page.split('\n')) {
        QString name, value;
        const bool meta = TWebFileInfo::ReadMetaLine(line, &name, &value);
        if (meta && replaced.contains(name))
            continue;
        lines << line;
        // insertAt is the index just after the last download-tag line seen; with dfs-url on the
        // page's third line, insertAt is 3.
        if (meta && name == tags.DownloadTag)
            insertAt = lines.size();
    }
    if (insertAt < 0)
        return complain(o.page + QStringLiteral(" has no dfs-url tag"));

    // The signed text comes from the page as parsed without the old tags, with the new hashes set
    // on it. The signature therefore covers the hashes together with the page's other fields.
    TWebFileInfo info;
    info.InfoTags = tags;
    info.ParsePage(lines.join('\n'));
    info.InstallerSha256 = installerSha256;
    info.ArchiveSha256 = archiveSha256;
    const QByteArray signature = SignUpdateText(privatePem, UpdateSigningText(info.Description()));
    if (signature.isEmpty())
        return complain(QStringLiteral("the page could not be signed"));
    const QByteArray end = crlf ? "\r" : "";
    // All three inserts go to the same insertAt, each pushing the earlier one down. The page ends
    // up with the installer hash, the archive hash and then the signature, right after the
    // download line.
    lines.insert(insertAt, metaLine(tags.SignatureTag, QString::fromLatin1(signature)).toLatin1() + end);
    lines.insert(insertAt, metaLine(tags.ArchiveHashTag, archiveSha256).toLatin1() + end);
    lines.insert(insertAt, metaLine(tags.InstallerHashTag, installerSha256).toLatin1() + end);
    const QByteArray signedPage = lines.join('\n');

    // What is written reads back as signed.
    TWebFileInfo check;
    check.InfoTags = tags;
    check.ParsePage(signedPage);
    if (!VerifyUpdateSignature(publicPem, UpdateSigningText(check.Description()), check.Signature.toLatin1()))
        return complain(QStringLiteral("the signed page does not read back as signed"));
    // Without --out, the page is signed in place.
    if (!writeFile(o.out.isEmpty() ? o.page : o.out, signedPage, false, &why))
        return complain(why);
    say(QStringLiteral("%1: signed build %2, installer %3")
            .arg(o.out.isEmpty() ? o.page : o.out, check.ProductVersion, check.DownloadURL));
    return 0;
}

// Requires a signature and both hashes as 64 hex digits, and a signature that verifies with the
// given public key. Then, for each of --installer and --archive that was named, the file's SHA-256
// must match the signed one, ignoring case; unnamed files are skipped.
int verifyPage(const Options& o)
{
    QString why;
    QByteArray page, publicPem;
    if (!readFile(o.page, TWebFileInfo::kMaxPageSize, &page, &why) ||
        !readFile(o.key, kMaxUpdateKeyFileSize, &publicPem, &why))
        return complain(why);
    if (!IsUpdatePublicKey(publicPem))
        return complain(o.key + QStringLiteral(" is not an Ed25519 public key"));
    TWebFileInfo info;
    info.InfoTags = UpdateCheckTags();
    info.ParsePage(page);
    if (info.Signature.isEmpty() || !IsSha256Hex(info.InstallerSha256) || !IsSha256Hex(info.ArchiveSha256))
        return complain(o.page + QStringLiteral(": not signed or incomplete"));
    if (!VerifyUpdateSignature(publicPem, UpdateSigningText(info.Description()), info.Signature.toLatin1()))
        return complain(o.page + QStringLiteral(": the signature does not verify with ") + o.key);
    // Holds references to strings in o and info, both of which outlive the loop.
    const struct {
        const QString& file;
        const QString& sha256;
        const char* what;
    } files[] = {{o.installer, info.InstallerSha256, "installer"}, {o.archive, info.ArchiveSha256, "archive"}};
    for (const auto& f : files) {
        if (f.file.isEmpty())
            continue;
        const QString actual = FileSha256(f.file);
        if (actual.isEmpty())
            return complain(f.file + QStringLiteral(": cannot be read"));
        if (actual.compare(f.sha256, Qt::CaseInsensitive) != 0)
            return complain(QStringLiteral("%1: not the signed %2 (SHA-256 %3, signed %4)")
                                .arg(f.file, QLatin1String(f.what), actual, f.sha256.toLower()));
    }
    say(QStringLiteral("%1: signed build %2, installer %3").arg(o.page, info.ProductVersion, info.DownloadURL));
    return 0;
}
} // namespace

// Scans every argument, not just the first, so a mode may stand anywhere on the command line.
bool IsUpdateCommand(const QStringList& args)
{
    for (const QString& a : args)
        if (kModes.contains(a))
            return true;
    return false;
}

int RunUpdateCommand(const QStringList& args)
{
    QString mode;
    QStringList paths;
    Options o;
    // A value option given twice keeps its last value; bare arguments collect in order as paths.
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (kModes.contains(a)) {
            if (!mode.isEmpty())
                return usage("name one of --genkey, --sign, --verify-page");
            mode = a;
        } else if (kValueOptions.contains(a)) {
            if (i + 1 >= args.size())
                return usage("an option needs its value");
            const QString& v = args[++i];
            // a is known to be in kValueOptions here, so the last branch is reached only for
            // --out.
            QString* target = a == QLatin1String("--key")                ? &o.key
                              : a == QLatin1String("--installer")        ? &o.installer
                              : a == QLatin1String("--archive")          ? &o.archive
                              : a == QLatin1String("--installer-sha256") ? &o.installerSha256
                              : a == QLatin1String("--archive-sha256")   ? &o.archiveSha256
                                                                         : &o.out;
            *target = v;
        } else if (a.startsWith(QLatin1String("--"))) {
            return usage("unknown option");
        } else {
            paths << a;
        }
    }
    // --genkey takes two bare paths and ignores the value options; the other modes need exactly
    // one page and a key.
    if (mode == QLatin1String("--genkey")) {
        if (paths.size() != 2)
            return usage("name the private and the public key file");
        return genkey(paths[0], paths[1]);
    }
    if (paths.size() != 1)
        return usage("name one check page");
    if (o.key.isEmpty())
        return usage("name the key (--key)");
    o.page = paths[0];
    // Any mode other than --sign lands in verifyPage; main calls this only after IsUpdateCommand
    // found a mode.
    return mode == QLatin1String("--sign") ? sign(o) : verifyPage(o);
}
