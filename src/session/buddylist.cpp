/*
 * Keeps the buddy-list file of "name|tid" lines and the display records "tid@address:state:name"
 * built from it. LoadBuddyList turns each file line into an off-line record, and SaveBuddyList
 * writes records back in list order while rebuilding the session's TID lists. SetBuddyName and
 * AppendBuddy edit the file directly and leave any TBuddyList as it is. ApplyPresenceReport
 * reloads the file, overlays the reported records and puts on-line buddies first. Every change to
 * a TBuddyList goes through setRecords or Remove, and both call OnChanged.
 */
#include "session/buddylist.h"

#include "config/appdir.h"
#include "config/codec.h"
#include "config/diag.h"
#include "config/fields.h"
#include "config/fileutil.h"
#include "session/talvo.h"

#include <QFileInfo>
#include <algorithm>

QString RecordTid(const QString& r) { return FieldOf(r, u'@', 1); }
QString RecordAddress(const QString& r) { return FieldOf(FieldOf(r, u'@', 2), u':', 1); }
QString RecordState(const QString& r) { return FieldOf(r, u':', 2); }
QString RecordName(const QString& r) { return FieldOf(r, u':', 3); }

QString MakeRecord(const QString& tid, const QString& address, const QString& state, const QString& name)
{
    return tid + u'@' + address + u':' + state + u':' + name;
}

bool RecordOnline(const QString& r)
{
    const QString s = RecordState(r);
    return s == QLatin1String("N") || s == QLatin1String("J");
}

bool RecordAway(const QString& r)
{
    const QString s = RecordState(r);
    // This is true for J and for any other state but N and O, so an on-line buddy in state N is
    // not away.
    return s != QLatin1String("N") && s != QLatin1String("O");
}

QString BuddyListPath()
{
    return AppDir() + QStringLiteral("db/userlist.dat");
}

namespace {
bool readLines(QStringList& lines)
{
    QByteArray data;
    if (!ReadWholeFile(BuddyListPath(), data)) {
        DebugOut(QStringLiteral("cannot read %1").arg(BuddyListPath()));
        return false;
    }
    // Trailing '\r' is stripped so that CRLF files split cleanly, and blank lines are dropped so
    // they never become empty records.
    lines = FromAnsi(data).split(u'\n');
    for (QString& l : lines)
        if (l.endsWith(u'\r'))
            l.chop(1);
    lines.removeIf([](const QString& l) { return l.trimmed().isEmpty(); });
    return true;
}

bool writeLines(const QStringList& lines)
{
    QString text;
    for (const QString& l : lines)
        text += l + QStringLiteral("\r\n");
    QString err;
    if (!WriteFileAtomic(BuddyListPath(), ToAnsi(text), &err)) {
        DebugOut(QStringLiteral("cannot write %1: %2").arg(BuddyListPath(), err));
        return false;
    }
    return true;
}

void sortCaseInsensitive(QStringList& l)
{
    // The sort is stable, so lines that differ only in case keep their file order.
    std::stable_sort(l.begin(), l.end(),
                     [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
}
}  // namespace

void TBuddyList::setRecords(const QStringList& records)
{
    FRecords = records;
    if (OnChanged)
        OnChanged();
}

void TBuddyList::Remove(int index)
{
    // An index out of range is ignored and does not fire OnChanged.
    if (index < 0 || index >= FRecords.size())
        return;
    FRecords.removeAt(index);
    if (OnChanged)
        OnChanged();
}

QString TBuddyList::Find(const QString& tid) const
{
    for (const QString& r : FRecords)
        if (RecordTid(r) == tid)
            return r;
    return QString();
}

bool LoadBuddyList(TBuddyList& list, bool sorted)
{
    QStringList lines;
    if (!readLines(lines))
        return false;
    QStringList records;
    for (const QString& l : lines)
        records << MakeRecord(FieldOf(l, u'|', 2), QStringLiteral("0.0.0.0"), QStringLiteral("O"), FieldOf(l, u'|', 1));
    if (sorted)
        sortCaseInsensitive(records);
    list.setRecords(records);
    return true;
}

void FillSessionLists(const TBuddyList& list, TTalvo& session)
{
    session.BuddyLst().clear();
    session.TidNames().clear();
    for (const QString& r : list.Records()) {
        session.BuddyLst() << RecordTid(r);
        session.TidNames() << RecordTid(r) + u'|' + RecordName(r);
    }
}

bool SaveBuddyList(const TBuddyList& list, TTalvo& session)
{
    session.BuddyLst().clear();
    session.TidNames().clear();
    QStringList lines;
    for (const QString& r : list.Records()) {
        lines << RecordName(r) + u'|' + RecordTid(r);
        session.TidNames() << RecordTid(r) + u'|' + RecordName(r);
        session.BuddyLst() << RecordTid(r);
    }
    return writeLines(lines);
}

// A name as it may stand in a "name|tid" line: one line, and no '|' that
// would make part of it read as another account's number.
static bool usableListName(const QString& name)
{
    if (name.trimmed().isEmpty())
        return false;
    for (QChar c : name)
        if (c == u'|' || c.category() == QChar::Other_Control)
            return false;
    return true;
}

bool SetBuddyName(const QString& tid, const QString& name)
{
    if (!usableListName(name))
        return false;
    QStringList lines;
    // A missing file counts as an empty list, so the first name creates the file.
    if (QFileInfo::exists(BuddyListPath()) && !readLines(lines))
        return false;
    bool found = false;
    for (QString& l : lines) {
        if (FieldOf(l, u'|', 2) == tid) {
            l = name + u'|' + tid;
            found = true;
            break;
        }
    }
    if (!found)
        lines << name + u'|' + tid;
    // Each line begins with the name, so the file ends up ordered by name.
    sortCaseInsensitive(lines);
    return writeLines(lines);
}

bool AppendBuddy(const QString& name, const QString& tid)
{
    if (!usableListName(name))
        return false;
    QStringList lines;
    if (QFileInfo::exists(BuddyListPath()) && !readLines(lines))
        return false;
    // There is no duplicate check and no sort, so the new line stays last.
    lines << name + u'|' + tid;
    return writeLines(lines);
}

void ApplyPresenceReport(TBuddyList& list, const QStringList& reported)
{
    TBuddyList fresh;
    if (!LoadBuddyList(fresh, true))
        fresh.setRecords(list.Records());
    QStringList records = fresh.Records();
    for (qsizetype i = records.size() - 1; i >= 0; --i) {
        const QString tid = RecordTid(records[i]);
        // When several reports share a TID, the last one wins. Reported TIDs that are not in the
        // file are ignored.
        for (const QString& rep : reported) {
            if (rep.isEmpty() || RecordTid(rep) != tid)
                continue;
            if (RecordName(rep) != RecordName(records[i]))
                SetBuddyName(tid, RecordName(rep));
            records[i] = rep;
        }
    }
    QStringList online, offline;
    for (const QString& r : records)
        (RecordOnline(r) ? online : offline) << r;
    list.setRecords(online + offline);
}
