/*
 * Keeps outgoing memos as numbered draft files and tracks which of them the session is sending.
 * Save writes a draft, choosing a new number when it has none. Send saves the memo, records it in
 * FUnderWay and hands it to TTalvo. The session's answers come back through Sent, which drops the
 * entry and deletes the file, or through NotSent, which drops the entry and keeps the file. Drafts
 * and Waiting read the directory back in ascending number order, and Waiting skips drafts still
 * under way.
 */
#include "messenger/memooutbox.h"

#include "config/appdir.h"
#include "config/codec.h"
#include "config/diag.h"
#include "config/fileutil.h"
#include "messenger/messagestore.h"
#include "session/talvo.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {
const QString kExtension = QStringLiteral(".draft");

// Accepts only 1 to 18 ASCII digits, so an ID always fits in a qint64 and holds no separator or
// dot; "12" passes, "-3" and "12a" fail.
bool isDraftId(const QString& id)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,18}$"));
    return digits.match(id).hasMatch();
}

// One line of the file: a line break or control character in a value would
// make another line of it.
QString oneLine(const QString& s)
{
    QString out = s;
    for (QChar& c : out)
        if (c == u'\r' || c == u'\n')
            c = u' ';
    return out;
}

// Strips a case-insensitive key prefix: "subject:Hi" with key "SUBJECT:" gives "Hi". A line
// without the key gives an empty string, not the line.
QString valueOf(const QString& line, QLatin1String key)
{
    return line.startsWith(key, Qt::CaseInsensitive) ? line.mid(key.size()) : QString();
}
} // namespace

TMemoOutbox::TMemoOutbox(TTalvo& session) : FSession(session) {}

QString TMemoOutbox::Directory()
{
    QString dir = FindFileCI(AppDir(), QStringLiteral("db/Drafts"));
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

QString TMemoOutbox::DraftPath(const QString& id)
{
    return isDraftId(id) ? Directory() + id + kExtension : QString();
}

namespace {
// The numbers of the drafts there are, in ascending order.
QList<qint64> draftNumbers(const QString& dir)
{
    // Names are checked again after the extension is cut, so "notes.draft" is left out; the
    // numeric sort puts 9 before 10, which a text sort would not.
    const QStringList names = QDir(dir).entryList({QStringLiteral("*") + kExtension}, QDir::Files, QDir::Unsorted);
    QList<qint64> numbers;
    for (const QString& name : names) {
        const QString id = name.left(name.size() - kExtension.size());
        if (isDraftId(id))
            numbers << id.toLongLong();
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}
} // namespace

QList<TMemoDraft> TMemoOutbox::Drafts() const
{
    QList<TMemoDraft> out;
    for (qint64 n : draftNumbers(Directory())) {
        TMemoDraft d;
        if (Load(QString::number(n), d))
            out << d;
    }
    return out;
}

bool TMemoOutbox::Load(const QString& id, TMemoDraft& draft) const
{
    const QString path = DraftPath(id);
    if (path.isEmpty())
        return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QStringList lines = SplitMessageLines(f.read(kMaxDraftBytes));
    // Three lines are the least a header and separator need; the separator line itself is not
    // checked, and the body starts at the fourth line.
    if (lines.size() < 3 || !lines[0].startsWith(QLatin1String("TO:"), Qt::CaseInsensitive))
        return false;
    draft.Id = id;
    draft.Tid = valueOf(lines[0], QLatin1String("TO:")).trimmed();
    draft.Subject = valueOf(lines[1], QLatin1String("SUBJECT:"));
    draft.Lines = lines.mid(3);
    return true;
}

bool TMemoOutbox::Save(TMemoDraft& draft, QString* error)
{
    const QString dir = Directory();
    if (!QDir().mkpath(dir)) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(dir);
        return false;
    }
    QString id = draft.Id;
    if (!isDraftId(id)) {
        // The next number after every draft there is, so names sort in the
        // order the memos were written.
        qint64 n = QDateTime::currentMSecsSinceEpoch();
        const QList<qint64> numbers = draftNumbers(dir);
        if (!numbers.isEmpty())
            n = std::max(n, numbers.last() + 1);
        while (QFileInfo::exists(dir + QString::number(n) + kExtension))
            ++n;
        id = QString::number(n);
    }
    QByteArray data = ToAnsi(QStringLiteral("TO:") + oneLine(draft.Tid)) + "\r\n" +
                      ToAnsi(QStringLiteral("SUBJECT:") + oneLine(draft.Subject)) + "\r\n---\r\n";
    for (const QString& l : draft.Lines)
        data += ToAnsi(oneLine(l)) + "\r\n";
    QString why;
    // The ID is written back only after the file is in place, so a failed first save leaves the
    // draft without an ID, and the next Save picks a number again.
    if (!WriteFileAtomic(dir + id + kExtension, data, &why)) {
        if (error)
            *error = why;
        return false;
    }
    draft.Id = id;
    return true;
}

bool TMemoOutbox::Remove(const QString& id)
{
    const QString path = DraftPath(id);
    if (path.isEmpty())
        return false;
    return !QFileInfo::exists(path) || QFile::remove(path);
}

bool TMemoOutbox::Send(TMemoDraft& draft, QString* error)
{
    if (!Save(draft, error))
        return false;
    // Listed first: the session may answer at once (not logged in).
    FUnderWay.append({draft.Id, draft.Tid, draft.Subject});
    FSession.SendMemo(draft.Tid, draft.Subject, draft.Lines);
    return true;
}

qsizetype TMemoOutbox::takeUnderWay(const QString& tid, const QString& subject)
{
    // The session answers in the order it was given the memos; the first
    // of the same recipient and subject is the one.
    for (qsizetype i = 0; i < FUnderWay.size(); ++i)
        if (FUnderWay[i].Tid == tid && FUnderWay[i].Subject == subject)
            return i;
    // With no entry of that recipient and subject, the oldest entry is taken, so every answer
    // consumes one entry while any are listed; -1 only when the list is empty.
    return FUnderWay.isEmpty() ? -1 : 0;
}

void TMemoOutbox::Sent(const QString& tid, const QString& subject)
{
    const qsizetype i = takeUnderWay(tid, subject);
    if (i < 0)
        return;
    // The entry leaves the list even when the file cannot be removed; that case is only logged.
    const QString id = FUnderWay.takeAt(i).Id;
    if (!Remove(id))
        DebugOut(QStringLiteral("the draft %1 of a sent memo could not be removed").arg(id));
}

QString TMemoOutbox::NotSent(const QString& tid, const QString& subject)
{
    const qsizetype i = takeUnderWay(tid, subject);
    return i < 0 ? QString() : FUnderWay.takeAt(i).Id;
}

bool TMemoOutbox::UnderWay(const QString& id) const
{
    return std::any_of(FUnderWay.cbegin(), FUnderWay.cend(), [&id](const TUnderWay& u) { return u.Id == id; });
}

TMemoDraft TMemoOutbox::Waiting() const
{
    // Drafts come in ascending number order, so this is the oldest draft not in FUnderWay; the
    // default result has an empty Id.
    for (const TMemoDraft& d : Drafts())
        if (!UnderWay(d.Id))
            return d;
    return {};
}
