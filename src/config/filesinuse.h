#pragma once
// The files transfers under way read or write (a sender's file, a
// receiver's target and part file), for every kind of transfer: IRC DCC
// and a buddy's transfer share the download folder, and none may write
// into a file another one holds.

#include <QString>
#include <QStringList>

class TFileHolder {
public:
    TFileHolder();
    virtual ~TFileHolder();
    TFileHolder(const TFileHolder&) = delete;
    TFileHolder& operator=(const TFileHolder&) = delete;
    // The files held now (absolute paths); none once the transfer ended.
    virtual QStringList FilesHeld() const = 0;
};

// Whether a transfer holds file, or a part file of it ("<file>.part",
// "<file>.<n>.part"), or file is itself a part file another one holds.
bool FileInUse(const QString& file);
