#pragma once
// A scripted line server for protocol tests: it accepts connections on a
// loopback port, records every line it receives (deciphered when crypt is
// on) and sends the lines the test tells it to.

#include "net/linecipher.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>

class ScriptServer : public QObject {
public:
    explicit ScriptServer(bool crypt, const QString& addr = QStringLiteral("127.0.0.1")) : FCrypt(crypt), FAddr(addr)
    {
        FServer.listen(QHostAddress(addr), 0);
        FPort = FServer.serverPort();
        connect(&FServer, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = FServer.nextPendingConnection()) {
                FClient = s;
                ++connections;
                peers << s->peerAddress().toString();
                auto* framer = new TLineFramer(1 << 20);
                connect(s, &QObject::destroyed, [framer] { delete framer; });
                connect(s, &QTcpSocket::readyRead, this, [this, s, framer] {
                    framer->Append(s->readAll());
                    QByteArray l;
                    while (framer->Next(l)) {
                        if (l.isEmpty())
                            continue;
                        rawLines << l;
                        lines << QString::fromLatin1(FCrypt ? DecipherLine(l) : l);
                        if (onLine)
                            onLine(lines.last());
                    }
                });
                connect(s, &QTcpSocket::disconnected, this, [this] { ++disconnects; });
                if (onConnect)
                    onConnect();
            }
        });
    }
    quint16 port() const { return FPort; }
    // The server goes away (connections refused) and comes back on its port.
    void stopListening()
    {
        FServer.close();
        if (FClient)
            FClient->abort();
    }
    bool listenAgain() { return FServer.listen(QHostAddress(FAddr), FPort); }
    void send(const QString& line)
    {
        if (FClient)
            FClient->write(EncodeWireLine(line.toLatin1(), FCrypt));
    }
    // Sends raw bytes as they are.
    void sendRaw(const QByteArray& bytes)
    {
        if (FClient)
            FClient->write(bytes);
    }
    void closeClient()
    {
        if (FClient)
            FClient->disconnectFromHost();
    }
    // The connection lines are sent on now.
    QTcpSocket* client() const { return FClient; }
    bool hasClient() const { return FClient && FClient->state() == QAbstractSocket::ConnectedState; }

    QStringList lines;
    QList<QByteArray> rawLines;
    QStringList peers;
    int connections = 0;
    int disconnects = 0;
    std::function<void()> onConnect;
    std::function<void(const QString&)> onLine;

private:
    bool FCrypt;
    QString FAddr;
    quint16 FPort = 0;
    QTcpServer FServer;
    QPointer<QTcpSocket> FClient;
};
