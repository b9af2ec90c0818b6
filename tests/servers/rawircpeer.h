#pragma once
// A plain IRC client for tests: another user of a test server, driven line by
// line (it answers the server's PINGs while it waits).

#include "waitfor.h"

#include <QStringList>
#include <QTcpSocket>

class RawIrcPeer {
public:
    // caps: capabilities to ask for while registering (space separated).
    bool Connect(quint16 port, const QString& nick, const QString& caps = QString())
    {
        FSocket.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (!FSocket.waitForConnected(5000))
            return false;
        if (!caps.isEmpty())
            Send(QStringLiteral("CAP REQ :") + caps);
        Send(QStringLiteral("NICK ") + nick);
        Send(QStringLiteral("USER ") + nick + QStringLiteral(" 0 * :Peer ") + nick);
        if (!caps.isEmpty())
            Send(QStringLiteral("CAP END"));
        return WaitLine(QStringLiteral(" 001 "));
    }
    void Send(const QString& line)
    {
        FSocket.write(line.toUtf8() + "\r\n");
        FSocket.flush();
    }
    // Waits for a line containing text; every line read is kept in Lines.
    bool WaitLine(const QString& text, int ms = 5000)
    {
        return WaitFor(
            [&] {
                while (FSocket.canReadLine()) {
                    const QString l = QString::fromUtf8(FSocket.readLine()).trimmed();
                    if (l.startsWith(QLatin1String("PING ")))
                        Send(QStringLiteral("PONG ") + l.mid(5));
                    Lines << l;
                }
                for (const QString& l : Lines)
                    if (l.contains(text))
                        return true;
                return false;
            },
            ms);
    }
    QStringList Lines;

private:
    QTcpSocket FSocket;
};
