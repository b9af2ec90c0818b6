#include "web/diskcache.h"

#include "config/appdir.h"
#include "config/fileutil.h"
#include "config/userfiles.h"
#include "web/urlconnection.h"

#include <QDir>
#include <QFile>
#include <QUrl>

namespace {
// Trimmed of blanks and control characters.
QString trimmed(const QString& s)
{
    qsizetype a = 0, b = s.size();
    while (a < b && s[a].unicode() <= 32)
        ++a;
    while (b > a && s[b - 1].unicode() <= 32)
        --b;
    return s.mid(a, b - a);
}

const QLatin1String kInfoSuffix(".inf");
constexpr int kMaxInfoField = TDiskCache::kMaxKeyLength;

// One line of printable text, short enough to read back.
bool plainField(const QString& s)
{
    if (s.size() > kMaxInfoField)
        return false;
    for (QChar c : s)
        if (c.unicode() < 32 || c.unicode() >= 127)
            return false;
    return true;
}

bool webAddress(const QString& url)
{
    const QUrl u(url, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    return u.isValid() && !u.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

TCacheInfo readInfo(const QString& path)
{
    TCacheInfo info;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() > 2 * kMaxInfoField + 16)
        return info;
    const QList<QByteArray> lines = f.readAll().split('\n');
    const QString url = lines.size() > 0 ? QString::fromLatin1(lines[0]).trimmed() : QString();
    const QString type = lines.size() > 1 ? QString::fromLatin1(lines[1]).trimmed() : QString();
    if (plainField(url) && webAddress(url))
        info.FinalUrl = url;
    if (plainField(type))
        info.ContentType = type;
    return info;
}
} // namespace

QString CacheDirectory()
{
    return AppDir() + QLatin1String(UserFiles::kCache);
}

TDiskCache::TDiskCache(const QString& directory) : FDir(directory)
{
    if (!FDir.endsWith(u'/'))
        FDir += u'/';
    QDir().mkpath(FDir);
    QFile f(IndexPath());
    if (!f.open(QIODevice::ReadOnly))
        return;
    while (!f.atEnd()) {
        // Whole lines only: the tail of a line cut short would read as an
        // entry of its own.
        const QByteArray raw = f.readLine();
        if (raw.size() > kMaxKeyLength + 256)
            continue;
        const QString line = QString::fromLatin1(raw);
        const qsizetype b1 = line.indexOf(u' ');
        const qsizetype b2 = b1 >= 0 ? line.indexOf(u' ', b1 + 1) : -1;
        const QString key = trimmed(b1 >= 0 ? line.left(b1) : line);
        const QString kind = b1 >= 0 ? trimmed(b2 >= 0 ? line.mid(b1 + 1, b2 - b1 - 1) : line.mid(b1 + 1)) : QString();
        const QString name = b2 >= 0 ? trimmed(line.mid(b2 + 1)) : QString();
        if (key.isEmpty() || !IsPlainFileName(name))
            continue;
        FKeys << key;
        FKinds << kind;
        FNames << name;
    }
    if (!FNames.isEmpty()) {
        bool ok = false;
        const int n = FNames.last().mid(1, 5).toInt(&ok);
        FCounter = ok ? n + 1 : 1111;
    }
    // An index that grew elsewhere is cut back to the limit.
    while (FKeys.size() > kMaxEntries)
        removeAt(0);
}

TDiskCache::~TDiskCache()
{
    if (Persistent)
        SaveIndex();
}

QString TDiskCache::IndexPath() const
{
    return FDir + QStringLiteral("cachinfo.txt");
}

bool TDiskCache::SaveIndex() const
{
    QByteArray data;
    for (qsizetype i = 0; i < FKeys.size(); ++i)
        data += (FKeys[i] + u' ' + FKinds[i] + u' ' + FNames[i]).toLatin1() + "\r\n";
    return WriteFileAtomic(IndexPath(), data);
}

QString TDiskCache::CacheKey(const QString& url)
{
    QString key = url.toLower();
    QString prefix;
    if (key.startsWith(QLatin1String("http://"))) {
        key = key.mid(7);
    } else if (key.startsWith(QLatin1String("https://"))) {
        key = key.mid(8);
        prefix = QStringLiteral("https://");
    }
    if (key.startsWith(QLatin1String("www.")))
        key = key.mid(4);
    // The index is Latin-1 text, a line per entry, its fields separated by
    // blanks: a blank, a line break or a character the file cannot hold
    // would change the entry when the index is read back (a page of one host
    // could then be served for an address of another). They stand in the key
    // percent-encoded, in the same lower case as the rest; so does '*', which
    // marks the entries never to be found again.
    QByteArray encoded;
    for (const char c : key.toUtf8()) {
        const uchar u = uchar(c);
        if (u > 0x20 && u < 0x7F && u != '*')
            encoded += c;
        else
            encoded += '%' + QByteArray::number(u, 16).rightJustified(2, '0');
    }
    return prefix + QString::fromLatin1(encoded);
}

bool TDiskCache::Lookup(const QString& url, QString* path, int* kind, TCacheInfo* info) const
{
    const qsizetype i = FKeys.indexOf(CacheKey(url));
    if (i < 0)
        return false;
    if (path)
        *path = FDir + FNames[i];
    if (kind)
        *kind = FKinds[i].toInt();
    if (info)
        *info = readInfo(FDir + FNames[i] + kInfoSuffix);
    return true;
}

bool TDiskCache::WriteInfo(const QString& documentPath, const TCacheInfo& info)
{
    const QString path = documentPath + kInfoSuffix;
    const bool url = !info.FinalUrl.isEmpty() && plainField(info.FinalUrl) && webAddress(info.FinalUrl);
    const bool type = !info.ContentType.isEmpty() && plainField(info.ContentType);
    if (!url && !type) {
        QFile::remove(path);
        return info.FinalUrl.isEmpty() && info.ContentType.isEmpty();
    }
    const QByteArray data = (url ? info.FinalUrl : QString()).toLatin1() + "\r\n" +
                            (type ? info.ContentType : QString()).toLatin1() + "\r\n";
    if (!WriteFileAtomic(path, data)) {
        QFile::remove(path);
        return false;
    }
    return true;
}

QString TDiskCache::Add(const QString& url, int kind, bool doNotReuse)
{
    const QString protocol = UrlProtocol(url);
    if (protocol != QLatin1String("http") && protocol != QLatin1String("https"))
        return QString();
    const QString key = CacheKey(url);
    if (key.size() > kMaxKeyLength)
        return QString();
    const qsizetype known = FKeys.indexOf(key);
    if (known >= 0 && !doNotReuse)
        return FDir + FNames[known];

    QString ext;
    const qsizetype dot = key.lastIndexOf(u'.');
    if (dot >= 0 && dot >= key.size() - 6) {
        const QString e = key.mid(dot);
        static const char* const kKnown[] = {".htm", ".html", ".gif", ".jpg", ".png", ".bmp", ".txt", ".jpeg"};
        for (const char* k : kKnown)
            if (e == QLatin1String(k))
                ext = e;
    }
    QString name;
    do {
        name = u'm' + QString::number(FCounter++) + ext;
    } while (FNames.contains(name));
    // A new document has nothing kept beside it yet (a file left by an
    // earlier run whose index was never written is not its).
    QFile::remove(FDir + name + kInfoSuffix);
    FKeys << (doNotReuse ? key + u'*' : key);
    FKinds << QString::number(kind);
    FNames << name;
    while (FKeys.size() > kMaxEntries)
        removeAt(0);
    return FDir + name;
}

void TDiskCache::Remove(const QString& url)
{
    const qsizetype i = FKeys.indexOf(CacheKey(url));
    if (i >= 0)
        removeAt(i);
}

void TDiskCache::removeAt(qsizetype i)
{
    QFile::remove(FDir + FNames[i]);
    QFile::remove(FDir + FNames[i] + kInfoSuffix);
    FKeys.removeAt(i);
    FKinds.removeAt(i);
    FNames.removeAt(i);
}
