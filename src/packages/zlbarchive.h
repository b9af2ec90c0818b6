#pragma once
// Reader of ZLB package archives (.tsa skins, .taa avatars, .tma modules).
//
// An archive is file data, a directory of fixed 532-byte entries and a
// 36-byte trailer that is always the last 36 bytes of the file. The trailer's
// CRC-32 covers every byte before it and is the only thing that identifies
// an archive. All integers are little-endian.
//
//   trailer:  0 CRC-32 of the bytes before the trailer
//             4 number of entries (signed)
//            16 offset of the directory
//            20 directory compressed (0 = stored, else one zlib stream)
//   entry:    0 file name (length byte, up to 255 Windows-1252 characters)
//           256 relative directory (same form)
//           512 uncompressed size    520 offset of the data
//           524 CRC-32 of the contents   528 stored (else one zlib stream)
//
// Archives come from anywhere, so the reader trusts nothing in them: the
// directory must fit the file, entry names must not lead out of the
// destination, declared sizes are checked against a cap and the free disk
// space before anything is written, and inflating stops at the declared
// size. Memory use is bounded by the directory and by the one-piece inflate
// bound below, never by the amount of data.

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <functional>
#include <stdexcept>

inline constexpr int kZLBTrailerSize = 36;
inline constexpr int kZLBEntrySize = 532;
// Every directory entry costs its 532 bytes of memory while the archive is
// open; no package has anywhere near this many files.
inline constexpr int kZLBMaxEntries = 65536;
// The sum of the declared sizes of one package's files.
inline constexpr qint64 kZLBDefaultMaxTotalSize = 512LL * 1024 * 1024;
// Entries declaring at most this many bytes inflate in one piece into a
// buffer of their declared size; larger ones, block by block. So memory
// stays bounded whatever an archive declares.
inline constexpr qint64 kZLBMaxWholeInflate = 16LL * 1024 * 1024;

class EZLBArchive : public std::runtime_error {
public:
    enum Kind {
        zeNotFound = 1,      // "Archive file not found"
        zeCannotOpen = 2,    // "Unable to open file (%s)"
        zeCorrupted = 3,     // "The archive file appears to be corrupted"
        zeFileList = 4,      // "Unable to read archive file list"
        zeNotOpen = 5,       // "No archive is currently open"
        zeIndex = 6,         // "Index out of bounds"
        zeDestPath = 7,      // "Unable to create destination path"
        zeFileCorrupt = 8,   // "File (%d) is corrupt"
        zeNoSpace = 9,       // the files would not fit the free disk space
        zeModuleRunning = 10 // an import would replace a module that runs
    };
    EZLBArchive(int kind, const QString& message, int entry = -1)
        : std::runtime_error(message.toStdString()), FKind(kind), FEntry(entry), FMessage(message)
    {
    }
    int Kind() const { return FKind; }
    // The zero-based entry of a zeFileCorrupt failure, else -1.
    int Entry() const { return FEntry; }
    const QString& Message() const { return FMessage; }

private:
    int FKind;
    int FEntry;
    QString FMessage;
};

// A copy of one directory entry, with its fields.
class TZLBEntry {
public:
    TZLBEntry() = default;
    explicit TZLBEntry(const QByteArray& raw) : FRaw(raw) {}
    // The 532 bytes as they stand in the archive.
    const QByteArray& Raw() const { return FRaw; }
    QString FileName() const;
    QString RelativeDir() const;
    quint32 Size() const;
    quint32 Offset() const;
    quint32 CRC() const;
    bool Stored() const;

private:
    QByteArray FRaw;
};

struct TZLBTrailer {
    quint32 CRC = 0;
    qint32 Count = 0;
    quint32 DirOffset = 0;
    bool DirCompressed = false;
};

// A name from an archive that may become a file name in the destination:
// no separator of either kind, no drive or stream colon, no control
// character, not "." or ".." or only dots and blanks, not a device name
// (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension).
bool IsSafeArchiveFileName(const QString& name);
// A relative directory for extraction with paths: every component (split at
// either separator, empty ones skipped) must pass IsSafeArchiveFileName.
bool IsSafeArchiveDir(const QString& dir);

class TZLBArchive {
public:
    TZLBArchive() = default;
    TZLBArchive(const TZLBArchive&) = delete;
    TZLBArchive& operator=(const TZLBArchive&) = delete;

    // Closes the current archive, then opens and checks `path` and reads its
    // directory. An empty path leaves nothing open and returns false. The
    // file is not held open between operations.
    bool Open(const QString& path);
    // Forgets entries, trailer and path.
    void Close();
    bool IsOpen() const { return !FPath.isEmpty(); }
    const QString& Path() const { return FPath; }
    const TZLBTrailer& Trailer() const { return FTrailer; }

    int Count() const;
    TZLBEntry GetEntry(int index) const;

    // Writes every entry's file into `destination` (created when missing),
    // in directory order; a later entry of the same name replaces the file of
    // an earlier one. Names, data ranges and declared sizes are checked for
    // all entries before the first file is written. A stream that fails
    // later leaves the files written up to then.
    void ExtractAll(const QString& destination);

    // Options.
    bool ExtractWithPath() const { return FExtractWithPath; }
    void setExtractWithPath(bool on) { FExtractWithPath = on; }
    bool CheckCRC() const { return FCheckCRC; }
    void setCheckCRC(bool on) { FCheckCRC = on; }
    qint64 MaxTotalSize() const { return FMaxTotalSize; }
    void setMaxTotalSize(qint64 bytes) { FMaxTotalSize = bytes; }
    // The largest declared size inflated in one piece (0 to
    // kZLBMaxWholeInflate); both ways give the same files and errors.
    qint64 WholeInflateLimit() const { return FWholeInflateLimit; }
    void setWholeInflateLimit(qint64 bytes) { FWholeInflateLimit = std::clamp<qint64>(bytes, 0, kZLBMaxWholeInflate); }

    // Events. OnReplaceFile decides about a file that exists already
    // (replace starts false); without it existing files are replaced.
    // OnFileExtracted gets the destination immediately followed by the file
    // name. OnProgress reports a text and the percentage of the current step:
    // "Extracting archive registry" while a compressed directory is read,
    // "Extracting <name>" per file, and the archive path with 0 when an open
    // or an extraction is done.
    std::function<void(TZLBArchive& sender, const QString& fileName, bool& replace)> OnReplaceFile;
    std::function<void(TZLBArchive& sender, const QString& fileName)> OnFileExtracted;
    std::function<void(TZLBArchive& sender)> OnArchiveOpened;
    std::function<void(TZLBArchive& sender, const QString& message, int percent)> OnProgress;

    // Free bytes on the file system of a directory; QStorageInfo unless set
    // (tests set it to play a full disk).
    std::function<qint64(const QString& dir)> FreeSpace;

private:
    void progress(const QString& message, qint64 done, qint64 total);
    [[noreturn]] void fail(int kind, const QString& message);
    void readDirectory(class QFile& f, qint64 dataEnd);
    void checkBeforeWriting(const QString& destination, qint64 dataEnd) const;
    void extractEntry(class QFile& in, int index, const TZLBEntry& e, const QString& target, qint64 dataEnd,
                      qint64 regionEnd, struct TZLBBuffers& buffers);

    QString FPath;
    TZLBTrailer FTrailer;
    QByteArray FDirectory; // Count() * 532 bytes
    qint64 FFileSize = 0;
    bool FExtractWithPath = false;
    bool FCheckCRC = false;
    qint64 FMaxTotalSize = kZLBDefaultMaxTotalSize;
    qint64 FWholeInflateLimit = kZLBMaxWholeInflate;
};
