/*
 * Reads and writes memo files and finds memos already fetched from the server. TPendingMemo
 * collects a memo as it arrives. StoreMessage gives it a random free ID and writes it through
 * FormatMessageFile. ReadHeader, ListMessages and LoadMessageBody read files back through
 * SplitMessageLines, ParseMessageHeader and MessageBodyOf. Server numbers are looked up in
 * FServerIndex, which ensureIndex builds from the file headers on first use and again whenever
 * Directory() returns another path; each hit is checked against its file, and stale entries are
 * dropped.
 */
#include "messenger/messagestore.h"

#include "config/appdir.h"
#include "config/codec.h"
#include "config/fileutil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

namespace {
const QLatin1String kSeparator("---");
const QLatin1String kServerKey("SERVERNR:");
// A header line longer than this is no header line any more; reading the
// header of a file stops there.
constexpr qint64 kHeaderBytes = 64 * 1024;
// Bodies larger than this are shown cut.
constexpr qint64 kBodyBytes = 8 * 1024 * 1024;

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// A value of lines 2 to 4: blanks and tabs skipped, the key removed when the
// line starts with it, blanks and tabs after it skipped.
QString keyValue(const QString& line, QLatin1String key)
{
    // Example: "  Sender:\t X1" with key "SENDER:" gives "X1"; a line "  X1" without the key gives
    // "X1" too. Trailing blanks are kept.
    qsizetype i = 0;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    QStringView rest = QStringView(line).mid(i);
    if (!rest.startsWith(key, Qt::CaseInsensitive))
        return rest.toString();
    rest = rest.mid(key.size());
    qsizetype j = 0;
    while (j < rest.size() && isBlank(rest[j]))
        ++j;
    return rest.mid(j).toString();
}

// The server number on a separator line ("--- SERVERNR:<n>"), or -1.
qint64 serverNumberOf(const QString& line)
{
    // "--- SERVERNR: 42" gives 42; "---", "--- other", "--- SERVERNR:x" and negative numbers give
    // -1.
    if (!line.startsWith(kSeparator))
        return -1;
    const QString rest = line.mid(kSeparator.size()).trimmed();
    if (!rest.startsWith(kServerKey, Qt::CaseInsensitive))
        return -1;
    bool ok = false;
    const qint64 n = rest.mid(kServerKey.size()).trimmed().toLongLong(&ok);
    return ok && n >= 0 ? n : -1;
}

// Header values are one line each: a line break or another control
// character in a received sender, subject or date would shift the lines
// after it.
QString oneLine(const QString& s)
{
    QString out = s;
    for (QChar& c : out)
        if (c.unicode() < 32)
            c = u' ';
    return out;
}

// A body line keeps its text (formatting codes included); only line breaks
// inside it would make two lines of one.
QString bodyLine(const QString& s)
{
    QString out = s;
    // Tabs and other control codes stay; only CR and LF are replaced.
    for (QChar& c : out)
        if (c == u'\r' || c == u'\n')
            c = u' ';
    return out;
}

bool readPart(const QString& path, qint64 max, QByteArray& data)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Reading stops at max bytes, so a larger file yields only its first part and its last line
    // may be cut.
    data = f.read(max);
    return true;
}
} // namespace

void TPendingMemo::Begin(const QString& sender, const QString& subject, const QString& date, qint64 serverNr)
{
    Lines = QStringList{sender, subject, date};
    ServerNr = serverNr;
    FChars = 0;
}

void TPendingMemo::AddLine(const QString& line)
{
    // Lines are ignored before Begin. Lines also holds the three header values, so the body limit
    // is kMaxLines lines after them. A line that would bring the body past kMaxChars is dropped.
    if (Lines.isEmpty() || Lines.size() >= kMaxLines + 3 || FChars + line.size() > kMaxChars)
        return;
    Lines << line;
    FChars += line.size();
}

QStringList SplitMessageLines(const QByteArray& data)
{
    QStringList lines;
    const QString text = FromAnsi(data);
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        lines << text.mid(start, i - start);
        // CR LF counts as one break while a lone CR or LF ends a line by itself, so "a\r\n\r\nb"
        // gives "a", "", "b".
        if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    // Text after the last break becomes the last line; a trailing break adds no empty line.
    if (start < n)
        lines << text.mid(start);
    return lines;
}

TStoredMessage ParseMessageHeader(const QStringList& lines, const QString& id)
{
    TStoredMessage m;
    m.Id = id;
    auto line = [&](int n) { return n <= lines.size() ? lines[n - 1] : QString(); };
    m.Sender = keyValue(line(2), QLatin1String("SENDER:"));
    m.Subject = keyValue(line(3), QLatin1String("SUBJECT:"));
    m.Date = keyValue(line(4), QLatin1String("DATE:"));
    m.ServerNr = serverNumberOf(line(5));
    return m;
}

QStringList MessageBodyOf(const QStringList& lines)
{
    QStringList body = lines;
    // Up to five lines go, but never the last one: a three-line file keeps only its third line.
    for (int i = 0; i < 5 && body.size() > 1; ++i)
        body.removeFirst();
    // The separator line of a memo without body is shown as it always was.
    if (lines.size() == 5 && body.size() == 1 && serverNumberOf(body.first()) >= 0)
        body.first() = kSeparator;
    return body;
}

QByteArray FormatMessageFile(const TStoredMessage& h, const QStringList& body)
{
    // Header values pass through oneLine and body lines through bodyLine. A negative ServerNr
    // writes a bare "---", which reads back as -1.
    QStringList lines{QStringLiteral("ID:") + h.Id, QStringLiteral("SENDER:") + oneLine(h.Sender),
                      QStringLiteral("SUBJECT:") + oneLine(h.Subject), QStringLiteral("DATE:") + oneLine(h.Date),
                      h.ServerNr >= 0 ? kSeparator + u' ' + kServerKey + QString::number(h.ServerNr)
                                      : QString(kSeparator)};
    for (const QString& l : body)
        lines << bodyLine(l);
    QByteArray out;
    for (const QString& l : lines)
        out += ToAnsi(l) + "\r\n";
    return out;
}

// --- the store ----------------------------------------------------------------

QString TMessageStore::Directory()
{
    QString dir = FindFileCI(AppDir(), QStringLiteral("db/Messages"));
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

bool TMessageStore::OpenStore(QString* error) const
{
    const QString dir = Directory();
    if (QFileInfo(dir).isDir())
        return true;
    if (QDir().mkpath(dir))
        return true;
    if (error)
        *error = QStringLiteral("cannot create %1").arg(dir);
    return false;
}

QString TMessageStore::MessagePath(const QString& id)
{
    const QString name = id.trimmed();
    // Slashes of either kind are rejected on top of IsPlainFileName, and the trimmed name is what
    // gets looked up.
    if (name.isEmpty() || !IsPlainFileName(name) || name.contains(u'/') || name.contains(u'\\'))
        return QString();
    return FindFileCI(Directory(), name + QStringLiteral(".mes"));
}

QList<TStoredMessage> TMessageStore::ListMessages() const
{
    QList<TStoredMessage> out;
    QDir dir(Directory());
    if (!dir.exists())
        return out;
    const QStringList names = dir.entryList({QStringLiteral("*.mes")}, QDir::Files, QDir::Unsorted);
    for (const QString& name : names) {
        TStoredMessage m;
        // Cutting four characters removes ".mes" in whatever case it has, leaving the ID.
        if (ReadHeader(name.left(name.size() - 4), m))
            out << m;
    }
    return out;
}

bool TMessageStore::ReadHeader(const QString& id, TStoredMessage& header) const
{
    const QString path = MessagePath(id);
    QByteArray data;
    if (path.isEmpty() || !QFileInfo(path).isFile() || !readPart(path, kHeaderBytes, data))
        return false;
    QStringList lines = SplitMessageLines(data);
    // Only the first five lines count; a cut line at the end is no line.
    while (lines.size() > 5)
        lines.removeLast();
    header = ParseMessageHeader(lines, id.trimmed());
    return true;
}

QStringList TMessageStore::LoadMessageBody(const QString& id) const
{
    const QString path = MessagePath(id);
    QByteArray data;
    if (path.isEmpty() || !readPart(path, kBodyBytes, data))
        return {};
    return MessageBodyOf(SplitMessageLines(data));
}

QString TMessageStore::NewMessageId() const
{
    const QString dir = Directory();
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // The bounds give 10000000 to 99999999, always eight digits; after 1000 taken names in a
        // row the result is empty.
        const QString id = QString::number(QRandomGenerator::global()->bounded(10000000, 100000000));
        if (!FileExistsCI(dir, id + QStringLiteral(".mes")))
            return id;
    }
    return QString();
}

TStoredMessage TMessageStore::StoreMessage(const TPendingMemo& memo, QString* error)
{
    TStoredMessage h;
    QString why;
    if (!OpenStore(&why)) {
        if (error)
            *error = why;
        return h;
    }
    const QString id = NewMessageId();
    if (id.isEmpty()) {
        if (error)
            *error = QStringLiteral("no free message name in %1").arg(Directory());
        return h;
    }
    auto line = [&](int i) { return i < memo.Lines.size() ? memo.Lines[i] : QString(); };
    h.Sender = oneLine(line(0));
    h.Subject = oneLine(line(1));
    h.Date = oneLine(line(2));
    h.ServerNr = memo.ServerNr;
    h.Id = id;
    const QString path = Directory() + id + QStringLiteral(".mes");
    // The body is everything after the three header values in Lines.
    if (!WriteFileAtomic(path, FormatMessageFile(h, memo.Lines.mid(3)), &why)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(path, why);
        h.Id.clear();
        return h;
    }
    // The index is only extended when it already describes this directory; otherwise ensureIndex
    // reads this file with the rest on first use.
    if (h.ServerNr >= 0 && FIndexedDir == Directory())
        FServerIndex.insert(h.ServerNr, id);
    return h;
}

bool TMessageStore::DeleteMessage(const QString& id, QString* error)
{
    const QString path = MessagePath(id);
    if (path.isEmpty()) {
        if (error)
            *error = QStringLiteral("no message %1").arg(id);
        return false;
    }
    // A file that is gone already (removed by somebody else) is deleted.
    const QFileInfo info(path);
    // A missing path that is no symlink was deleted already. A dangling symlink falls through and
    // fails the isFile check.
    if (!info.exists() && !info.isSymLink())
        return true;
    if (!info.isFile()) {
        if (error)
            *error = QStringLiteral("no message %1").arg(id);
        return false;
    }
    QFile f(path);
    if (!f.remove()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

void TMessageStore::ensureIndex() const
{
    const QString dir = Directory();
    if (FIndexedDir == dir)
        return;
    // Built lazily: the first lookup reads every header in the directory once.
    FServerIndex.clear();
    FIndexedDir = dir;
    for (const TStoredMessage& m : ListMessages())
        if (m.ServerNr >= 0)
            FServerIndex.insert(m.ServerNr, m.Id);
}

QString TMessageStore::FindServerMemo(qint64 serverNr, const QString& sender, const QString& date) const
{
    if (serverNr < 0)
        return QString();
    ensureIndex();
    // The index is a hint: the file is read again, so a message deleted or
    // changed since still counts as not there.
    const QList<QString> ids = FServerIndex.values(serverNr);
    for (const QString& id : ids) {
        TStoredMessage m;
        // An entry whose file is gone or now carries another number is dropped from the index.
        if (!ReadHeader(id, m) || m.ServerNr != serverNr) {
            FServerIndex.remove(serverNr, id);
            continue;
        }
        // Both sides go through oneLine and trimming, the same cleaning StoreMessage applied, so
        // stray blanks or control codes in the incoming values still match.
        if (m.Sender.trimmed() == oneLine(sender).trimmed() && m.Date.trimmed() == oneLine(date).trimmed())
            return id;
    }
    return QString();
}

bool TMessageStore::HoldsServerMemo(qint64 serverNr) const
{
    if (serverNr < 0)
        return false;
    ensureIndex();
    // Any readable file under this number answers true, whatever its sender or date; stale entries
    // are pruned along the way.
    const QList<QString> ids = FServerIndex.values(serverNr);
    for (const QString& id : ids) {
        TStoredMessage m;
        if (ReadHeader(id, m) && m.ServerNr == serverNr)
            return true;
        FServerIndex.remove(serverNr, id);
    }
    return false;
}

QString TMessageStore::FindServerMemoByHeader(const QString& sender, const QString& date, const QString& subject) const
{
    ensureIndex();
    // Scans the whole index and prunes nothing. The subject must match exactly after oneLine,
    // without trimming.
    for (auto it = FServerIndex.cbegin(); it != FServerIndex.cend(); ++it) {
        TStoredMessage m;
        if (ReadHeader(it.value(), m) && m.ServerNr == it.key() && m.Sender.trimmed() == oneLine(sender).trimmed() &&
            m.Date.trimmed() == oneLine(date).trimmed() && m.Subject == oneLine(subject))
            return m.Id;
    }
    return QString();
}
