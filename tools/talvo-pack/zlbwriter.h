#pragma once
// Writes ZLB package archives: each file's data (stored or one zlib stream),
// then the directory (stored or one zlib stream), then the 36-byte trailer
// whose CRC-32 covers everything before it. Files are read and compressed in
// blocks, so any size up to the format's 4 GiB per file takes little memory.

#include <QList>
#include <QString>

struct TZLBSource {
    QString path;        // the file on disk
    QString name;        // file name in the archive
    QString relativeDir; // empty for a flat package
};

struct TZLBWriteOptions {
    bool storeEntries = false;
    bool storeDirectory = false;
    int level = 9;
};

// Writes `files` in the given order to `archive` (through a temporary file
// that replaces it only when complete). False with a reason on failure:
// unreadable file, a name that is no plain file name or does not fit the
// entry, a file of 4 GiB or more.
bool WriteZLBArchive(const QString& archive, const QList<TZLBSource>& files, const TZLBWriteOptions& options,
                     QString* error);
