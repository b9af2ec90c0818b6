#pragma once
// The log file of one chat: <directory>/<name>.txt, appended to, one line per
// message ("<nick>text", control codes kept), and a header line each time the
// log is opened. A log that cannot be opened or written switches itself off;
// the chat goes on.
//
// Logs are UTF-8 and begin with a UTF-8 byte-order mark, so every character
// of a chat is kept. A log written by older versions (Windows-1252, no mark)
// is never appended to: it stays as it is, and logging continues beside it
// in <name>.utf8.txt (or <name>.utf8-2.txt, -3, ... should that name be taken
// by a file without the mark as well).
//
// Room and nick names come from the server. The file name made from one
// never leaves the directory and never names a device: path separators,
// characters file systems refuse, control characters and "." at the start or
// runs of dots are replaced by '_', a device name (CON, NUL, COM1, ...)
// gets a '_' in front, and a very long name is cut. "#talk" stays "#talk".

#include <QFile>
#include <QString>

// The file name (without ".txt") a chat named `name` logs to; empty for an
// empty name.
QString ChatLogFileName(const QString& name);

class TChatLog {
public:
    ~TChatLog() { close(); }

    const QString& Directory() const { return FDir; }
    // Changing the directory while logging reopens the log there.
    void SetDirectory(const QString& dir);
    const QString& Name() const { return FName; }
    void SetName(const QString& name);
    bool Enabled() const { return FEnabled; }
    // Switching on opens the log at once when the name is known.
    void SetEnabled(bool on);
    // Logs one message (opening the log first when needed).
    void LogLine(const QString& nick, const QString& text);
    // The file the log goes to: the first of the names above that is new,
    // empty or already UTF-8 with the mark; empty without directory or name.
    QString FilePath() const;
    bool IsOpen() const { return FFile.isOpen(); }

private:
    bool open();
    bool write(const QString& line);
    void close();

    QString FDir, FName;
    bool FEnabled = false;
    QFile FFile;
};
