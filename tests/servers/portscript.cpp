/*
 * Runs a helper server script as a child process and scans its standard output for a "PORT <n>"
 * line, keeping standard error separate for the failure message.
 */
#include "portscript.h"

bool StartScriptServer(QProcess& proc, const QString& program, const QStringList& args, const QString& what,
                       quint16* port, QString* error)
{
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    proc.start(program, args);
    if (!proc.waitForStarted(5000)) {
        if (error)
            *error = program + QStringLiteral(" did not start: ") + proc.errorString();
        return false;
    }
    // Ends when 10 s pass with no output or when the process has exited.
    while (proc.canReadLine() || proc.waitForReadyRead(10000)) {
        const QByteArray line = proc.readLine().trimmed();
        // Other lines are skipped. "PORT 8080" gives 8080, while a number that does not parse
        // gives 0 and so false.
        if (line.startsWith("PORT ")) {
            *port = quint16(line.mid(5).toUInt());
            return *port != 0;
        }
        if (proc.state() == QProcess::NotRunning)
            break;
    }
    if (error)
        *error = QStringLiteral("the %1 server did not report its port: ").arg(what) +
                 QString::fromLocal8Bit(proc.readAllStandardError());
    StopScriptServer(proc);
    return false;
}

void StopScriptServer(QProcess& proc)
{
    if (proc.state() == QProcess::NotRunning)
        return;
    proc.terminate();
    if (!proc.waitForFinished(5000)) {
        proc.kill();
        proc.waitForFinished(5000);
    }
}
