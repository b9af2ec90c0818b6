#pragma once
// A test server run by a script that prints "PORT <n>" once it listens (the
// HTTP and FTP servers): started as a child process, stopped by its PID.

#include <QProcess>
#include <QString>
#include <QStringList>

// Starts program with args in proc and waits for the port line; on failure
// the process is stopped and error (when given) says why, naming what.
bool StartScriptServer(QProcess& proc, const QString& program, const QStringList& args, const QString& what,
                       quint16* port, QString* error);
// Terminates the process, killing it when it does not end within 5 s.
void StopScriptServer(QProcess& proc);
