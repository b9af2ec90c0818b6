#pragma once
// The buddy list: db/userlist.dat (one "Name|TID" line per buddy), the
// records the main window shows ("TID@address:state:Name", on-line records
// first) and the session's TID lists filled from them.

#include <QString>
#include <QStringList>
#include <functional>

class TTalvo;

// Buddy record fields.
QString RecordTid(const QString& record);
QString RecordAddress(const QString& record);
QString RecordState(const QString& record);
QString RecordName(const QString& record);
QString MakeRecord(const QString& tid, const QString& address, const QString& state, const QString& name);
// On-line (state N) or on-line and away (J, and any other letter but O).
bool RecordOnline(const QString& record);
bool RecordAway(const QString& record);

QString BuddyListPath();

// The records of the buddy list as the main window shows them. The window
// draws from Records() and is told of changes through OnChanged.
class TBuddyList {
public:
    const QStringList& Records() const { return FRecords; }
    void setRecords(const QStringList& records);
    int Count() const { return int(FRecords.size()); }
    void Remove(int index);
    // The record of a TID, or empty.
    QString Find(const QString& tid) const;

    std::function<void()> OnChanged;

private:
    QStringList FRecords;
};

// Reads db/userlist.dat into the list, every buddy off-line; sorted by text
// when asked. False (list unchanged) when the file cannot be read.
bool LoadBuddyList(TBuddyList& list, bool sorted = false);
// Fills the session's BuddyLst and TidNames from the list.
void FillSessionLists(const TBuddyList& list, TTalvo& session);
// Writes the list to db/userlist.dat in its order and rebuilds the session's
// lists. False when the file cannot be written (it is left as it was).
bool SaveBuddyList(const TBuddyList& list, TTalvo& session);
// Sets (or adds) the name of a buddy in the file; the file is sorted.
bool SetBuddyName(const QString& tid, const QString& name);
// Appends "name|tid" to the file (a newly registered account).
bool AppendBuddy(const QString& name, const QString& tid);

// Applies a presence report to the list: reload from the file (sorted), take
// each reported record of a listed TID (writing a changed name back to the
// file), then move the on-line records to the top in their order.
void ApplyPresenceReport(TBuddyList& list, const QStringList& reported);
