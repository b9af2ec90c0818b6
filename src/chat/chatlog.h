#pragma once
// The log file of one chat: <directory>/<name>.txt, appended to, one line per
// message ("<nick>text", control codes kept), and a header line each time the
// log is opened. A log that cannot be opened or written switches itself off;
// the chat goes on.
//
// Each chat has a file of its own: characters that cannot stand in a file
// name (and '%') are written as %XX, a private chat's name never starts like
// a room's, no name ends in a dot or blank or names a device (CON, NUL,
// COM1, ...), and a long name is shortened with a digest (see FileNameFor).
//
// Logs are UTF-8 and begin with a UTF-8 byte-order mark, so every character
// of a chat is kept. A log written by older versions (Windows-1252, no mark)
// is never appended to: it stays as it is, and logging continues beside it
// in <name>.utf8.txt (or <name>.utf8-2.txt, -3, ... should that name be taken
// by a file without the mark as well).

#include <QFile>
#include <QString>
#include <QStringView>
#include <functional>

class TChatLog {
public:
    ~TChatLog() { close(); }

    const QString& Directory() const { return FDir; }
    // Changing the directory while logging reopens the log there.
    void SetDirectory(const QString& dir);
    const QString& Name() const { return FName; }
    void SetName(const QString& name);
    // The log of a private chat rather than a room's.
    void SetPrivate(bool privateChat);
    // The file name, without ".txt", that the log of a chat named name takes.
    static QString FileNameFor(const QString& name, bool privateChat);
    // How the server compares names (its case mapping): names it takes for
    // one ("#Talk", "#talk") log to one file, named after their fold. Until
    // set, the name is the file's name as it stands.
    using TFold = std::function<QString(const QString&)>;
    void SetFold(TFold fold);
    bool Enabled() const { return FEnabled; }
    // Switching on opens the log at once when the name is known.
    void SetEnabled(bool on);
    // Logs one message (opening the log first when needed); a stamp (the
    // time a late line was sent) goes in front.
    void LogLine(const QString& nick, const QString& text, const QString& stamp = QString());
    // The file the log goes to: the first of the names above that is new,
    // empty or already UTF-8 with the mark; empty without directory or name.
    QString FilePath() const;
    bool IsOpen() const { return FFile.isOpen(); }

private:
    bool open();
    bool write(const QString& line);
    void close();

    QString FDir, FName;
    TFold FFold;
    bool FPrivate = false;
    bool FEnabled = false;
    QFile FFile;
};
