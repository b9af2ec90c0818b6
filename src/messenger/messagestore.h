#pragma once
// The message store: fetched memos on disk, one text file per memo in
// db/Messages/ under the program directory, named after the memo's ID with
// the extension .mes. The file is Windows-1252 text with CR LF line ends:
//
//   ID:<id>
//   SENDER:<sender's TID>
//   SUBJECT:<subject>
//   DATE:<days since 30 December 1899, the text the sender sent>
//   ---
//   <body, one line per line>
//
// Memos fetched from the account server also carry the server's memo number
// on the separator line, as "--- SERVERNR:<n>". Readers of the format skip
// the first five lines by count and read the keys of lines 2 to 4 only, so
// the addition changes nothing for them (a memo without body shows its
// separator line); it lets the store recognise a memo that the server hands
// out again because it was stored but not yet deleted there.
//
// Reading is tolerant: on lines 2 to 4 leading blanks and tabs are skipped,
// the key is removed when the line starts with it (in any case), and blanks
// and tabs after it are skipped; a line without its key is the value itself;
// a missing line gives an empty value. Line ends may be CR LF, LF or CR.
//
// Files are written through a temporary file that is renamed into place, so
// a crash never leaves half a message.

#include <QByteArray>
#include <QList>
#include <QMultiHash>
#include <QString>
#include <QStringList>

struct TStoredMessage {
    QString Id;     // the file's base name
    QString Sender; // TID
    QString Subject;
    QString Date; // as stored (a decimal day count, or anything a hand gave it)
    qint64 ServerNr = -1;
};

// A memo being received: sender TID, subject, date text, then the body.
struct TPendingMemo {
    QStringList Lines;
    qint64 ServerNr = -1;
    void Begin(const QString& sender, const QString& subject, const QString& date, qint64 serverNr = -1);
    void AddLine(const QString& line);
    bool Empty() const { return Lines.isEmpty(); }
    // Bodies are capped, so that a sender cannot fill the memory.
    static constexpr int kMaxLines = 20000;
    static constexpr int kMaxChars = 1 << 20;

private:
    qsizetype FChars = 0;
};

// The lines of a file's text (the last line break makes no empty line).
QStringList SplitMessageLines(const QByteArray& data);
// The header of a message file's lines, read tolerantly.
TStoredMessage ParseMessageHeader(const QStringList& lines, const QString& id);
// The body shown for a message: the lines without the first five, keeping
// at least one line; a separator line shown this way loses its server number.
QStringList MessageBodyOf(const QStringList& lines);
// The file text of a message.
QByteArray FormatMessageFile(const TStoredMessage& header, const QStringList& body);

class TMessageStore {
public:
    // db/Messages/ under the program directory, with a trailing '/'.
    static QString Directory();
    // Creates the directory (and db/). False with the reason when it cannot.
    bool OpenStore(QString* error = nullptr) const;

    // One entry per .mes file (any case of the extension), in the order the
    // file system gives them; unreadable files are left out.
    QList<TStoredMessage> ListMessages() const;
    bool ReadHeader(const QString& id, TStoredMessage& header) const;
    // The body of a message (see MessageBodyOf); empty for an unknown ID.
    QStringList LoadMessageBody(const QString& id) const;
    // The full path of a message file; empty when the ID is no plain name.
    static QString MessagePath(const QString& id);

    // A random 8-digit ID that no file uses yet; empty when none was found.
    QString NewMessageId() const;
    // Writes a new message file; its header (with the new ID), or an empty
    // ID with the reason in *error.
    TStoredMessage StoreMessage(const TPendingMemo& memo, QString* error = nullptr);
    // True also when the file is gone already; false for an ID that is no
    // plain name and for a file that cannot be removed.
    bool DeleteMessage(const QString& id, QString* error = nullptr);

    // The ID of a stored message that the server handed out under this
    // number, from this sender at this date; empty when there is none.
    QString FindServerMemo(qint64 serverNr, const QString& sender, const QString& date) const;
    // The ID of a stored server memo with this sender, date and subject
    // (whatever its number); empty when there is none.
    QString FindServerMemoByHeader(const QString& sender, const QString& date, const QString& subject) const;
    // Whether any stored message carries this server number.
    bool HoldsServerMemo(qint64 serverNr) const;

private:
    void ensureIndex() const;
    // Server number -> IDs of files that carry it (checked again before use).
    mutable QMultiHash<qint64, QString> FServerIndex;
    mutable QString FIndexedDir;
};
