#pragma once
// The log file of one chat: <directory>/<name>.txt, appended to, one line per
// message ("<nick>text", control codes kept), and a header line each time the
// log is opened. A log that cannot be opened or written switches itself off;
// the chat goes on.

#include <QFile>
#include <QString>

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
    QString FilePath() const;
    bool IsOpen() const { return FFile.isOpen(); }

private:
    bool open();
    void close();

    QString FDir, FName;
    bool FEnabled = false;
    QFile FFile;
};
