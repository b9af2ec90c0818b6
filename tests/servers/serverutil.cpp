/*
 * Finds loopback ports that are free and waits until a port accepts connections. Each port comes
 * from a listener on port 0, for which the system picks an unused port. FreeLoopbackPortOn keeps
 * that first listener and the ones on the other addresses open while it tries the same number on
 * each of them.
 */
#include "serverutil.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <memory>
#include <vector>

quint16 FreeLoopbackPort()
{
    QTcpServer s;
    // If listen fails, serverPort() returns 0, so 0 is the failure value here.
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

quint16 FreeLoopbackPortOn(const QStringList& addresses)
{
    // Every listener of an attempt closes when the iteration ends, so a clash frees the port
    // before a new one is picked; 50 clashes in a row give 0.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer first;
        // An empty list, or a first address that refuses to listen, gives 0 at once, with no
        // retry.
        if (addresses.isEmpty() || !first.listen(QHostAddress(addresses.first()), 0))
            return 0;
        const quint16 port = first.serverPort();
        bool all = true;
        std::vector<std::unique_ptr<QTcpServer>> others;
        for (qsizetype i = 1; i < addresses.size() && all; ++i) {
            others.push_back(std::make_unique<QTcpServer>());
            all = others.back()->listen(QHostAddress(addresses[i]), port);
        }
        if (all)
            return port;
    }
    return 0;
}

bool WaitForPort(const QString& host, quint16 port, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        QTcpSocket s;
        s.connectToHost(host, port);
        if (s.waitForConnected(200))
            return true;
        QThread::msleep(25);
    }
    return false;
}
