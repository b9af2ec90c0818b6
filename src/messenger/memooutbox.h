#pragma once
// TMemoOutbox: memos on their way to the account server. A memo is written
// to disk as a draft before it is handed to the session, and the draft goes
// only when the server has stored the memo (172). A memo the server refused,
// or that could not go (off-line, the connection lost), keeps its draft: the
// messenger puts it back on its Send page, also after it was closed or the
// program restarted.
//
// Drafts live in db/Drafts/ under the program directory, one file each,
// named <number>.draft (the number counts up, so names sort oldest first);
// Windows-1252 text with CR LF line ends:
//
//   TO:<recipient's TID>
//   SUBJECT:<subject>
//   ---
//   <body, one line per line>
//
// Only names of that form are read; files are written through a temporary
// file that is renamed into place.

#include <QList>
#include <QString>
#include <QStringList>

class TTalvo;

struct TMemoDraft {
    QString Id; // the file's base name; empty for a memo not written yet
    QString Tid, Subject;
    QStringList Lines;
};

class TMemoOutbox {
public:
    explicit TMemoOutbox(TTalvo& session);

    // db/Drafts/ under the program directory, with a trailing '/'.
    static QString Directory();
    // The full path of a draft; empty when the ID is no draft name.
    static QString DraftPath(const QString& id);

    // Every readable draft, oldest first.
    QList<TMemoDraft> Drafts() const;
    bool Load(const QString& id, TMemoDraft& draft) const;
    // Writes the draft (a new file when it has no ID yet, which it then
    // gets); false with the reason.
    bool Save(TMemoDraft& draft, QString* error = nullptr);
    // True also when the file is gone already.
    bool Remove(const QString& id);

    // Saves the draft and hands the memo to the session; false (nothing
    // sent) when the draft cannot be written.
    bool Send(TMemoDraft& draft, QString* error = nullptr);
    // The session's answers, in the order of the memos (its OnMemoSent and
    // OnMemoNotSent): a stored memo's draft is removed; a memo not sent
    // keeps it, and its ID is returned (empty when none was under way).
    void Sent(const QString& tid, const QString& subject);
    QString NotSent(const QString& tid, const QString& subject);
    bool UnderWay(const QString& id) const;
    // The oldest draft that is not under way, for an empty Send page; an
    // empty ID when there is none.
    TMemoDraft Waiting() const;

    // A draft file is read up to this size (a hand-edited one may be huge).
    static constexpr qint64 kMaxDraftBytes = 256 * 1024;

private:
    struct TUnderWay {
        QString Id, Tid, Subject;
    };
    qsizetype takeUnderWay(const QString& tid, const QString& subject);

    TTalvo& FSession;
    QList<TUnderWay> FUnderWay; // in the order handed to the session
};
