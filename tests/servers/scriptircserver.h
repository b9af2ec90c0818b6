#pragma once
// A scripted IRC server for tests: listens on a free loopback port, takes
// one client, keeps every line the client sends and hands it to the test's
// script, which answers with whatever lines it likes (a server of another
// kind, a bouncer playing back history, a hostile one). What the script
// leaves alone it answers as a plain server would: CAP LS with CapLs, every
// CAP REQ granted, PING with PONG, and a welcome once NICK and USER came
// and no CAP negotiation holds it.

#include "waitfor.h"

#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

class ScriptIrcServer {
public:
    bool Start()
    {
        QObject::connect(&FServer, &QTcpServer::pendingConnectionAvailable, [this] {
            FConn = FServer.nextPendingConnection();
            QObject::connect(FConn, &QTcpSocket::readyRead, [this] { read(); });
            QObject::connect(FConn, &QTcpSocket::disconnected, [this] { Closed = true; });
        });
        return FServer.listen(QHostAddress::LocalHost, 0);
    }
    quint16 Port() const { return FServer.serverPort(); }

    // Lines to the client; several in one write when given together.
    void Send(const QStringList& lines)
    {
        if (!FConn)
            return;
        QByteArray bytes;
        for (const QString& l : lines)
            bytes += l.toUtf8() + "\r\n";
        FConn->write(bytes);
        FConn->flush();
    }
    void Send(const QString& line) { Send(QStringList{line}); }
    void SendBytes(const QByteArray& bytes)
    {
        if (FConn) {
            FConn->write(bytes);
            FConn->flush();
        }
    }
    // Waits for a line from the client that starts with text.
    bool WaitGot(const QString& text, int ms = 8000)
    {
        return WaitFor(
            [&] {
                for (const QString& l : Got)
                    if (l.startsWith(text))
                        return true;
                return false;
            },
            ms);
    }
    int CountGot(const QString& start) const
    {
        int n = 0;
        for (const QString& l : Got)
            n += l.startsWith(start);
        return n;
    }

    // The test's script: sees each line first; true when it answered it
    // (the plain registration below is skipped then).
    std::function<bool(ScriptIrcServer& server, const QString& line)> Script;
    // Lines sent right behind the welcome, in the same write.
    QStringList AfterWelcome;
    // Holds registration while a CAP negotiation runs (CAP LS until CAP END),
    // offers CapLs and grants every request; false: a server without CAP.
    bool HoldForCap = true;
    QString CapLs;
    QString Nick;
    QStringList Got;
    bool Registered = false, Closed = false;

private:
    void read()
    {
        while (FConn && FConn->canReadLine()) {
            const QString l = QString::fromUtf8(FConn->readLine()).trimmed();
            Got << l;
            handle(l);
        }
    }
    void handle(const QString& l)
    {
        if (l.startsWith(QLatin1String("CAP LS")) && HoldForCap)
            FHold = true;
        else if (l == QLatin1String("CAP END"))
            FHold = false;
        else if (l.startsWith(QLatin1String("NICK ")) && Nick.isEmpty())
            Nick = l.mid(5);
        else if (l.startsWith(QLatin1String("USER ")))
            FUser = true;
        if (Script && Script(*this, l))
            return;
        if (l.startsWith(QLatin1String("CAP LS")) && HoldForCap)
            Send(QStringLiteral(":srv CAP * LS :") + CapLs);
        else if (l.startsWith(QLatin1String("CAP REQ :")))
            Send(QStringLiteral(":srv CAP * ACK :") + l.mid(9));
        else if (l.startsWith(QLatin1String("PING ")))
            Send(QStringLiteral(":srv PONG srv ") + l.mid(5));
        else if (l.startsWith(QLatin1String("QUIT")) && FConn)
            FConn->disconnectFromHost();
        if (!Registered && !FHold && FUser && !Nick.isEmpty()) {
            Registered = true;
            QStringList burst{QStringLiteral(":srv 001 ") + Nick + QStringLiteral(" :Welcome ") + Nick +
                              QStringLiteral("!u@h")};
            Send(burst + AfterWelcome);
        }
    }

    QTcpServer FServer;
    QPointer<QTcpSocket> FConn;
    bool FUser = false, FHold = false;
};
