/*
 * Runs a small ident server: the listening TAsyncSocket reports new sessions, and sessionAvailable
 * accepts each pending socket, turns away those over the total or per-address limit, and wraps the
 * rest in a TidentClient whose single-shot timer aborts it. The first data a client delivers is
 * answered with one line that echoes the request and adds the system and user names, and then the
 * client is closed. clientClosed clears the client's handlers, drops it from FClients and deletes
 * it later. FEnabled follows the listener's state changes, not the result of Listen.
 */
#include "irc/ident.h"

#include "config/codec.h"
#include "config/diag.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

namespace {
// Other_Control covers CR, LF, NUL and tab, so any of them anywhere in the request makes it
// refused.
bool hasControl(const QString& s)
{
    for (QChar c : s)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

// The user's own names go on the wire as one line whatever they hold.
QString withoutControls(const QString& s)
{
    QString out;
    out.reserve(s.size());
    for (QChar c : s)
        if (c.category() != QChar::Other_Control)
            out += c;
    return out;
}

// The dotted form TAsyncSocket::PeerAddress gives, for a connection not
// yet attached.
QString addressOf(const QTcpSocket& s)
{
    bool ok = false;
    const QHostAddress v4(s.peerAddress().toIPv4Address(&ok));
    return ok ? v4.toString() : s.peerAddress().toString();
}

// What a request we will not echo is answered with: no port pair of ours,
// no user name.
const QByteArray kRefused = QByteArrayLiteral("0 , 0 : ERROR : INVALID-PORT\n");
} // namespace

TidentClient::TidentClient(int timeoutMs, QObject* parent) : TAsyncSocket(parent), FTimer(new QTimer(this))
{
    // Whatever happens, the connection ends in time.
    FTimer->setSingleShot(true);
    connect(FTimer, &QTimer::timeout, this, [this] { Abort(); });
    FTimer->start(timeoutMs);
}

Tident::Tident(QObject* parent) : QObject(parent), FListener(new TAsyncSocket(this))
{
    FListener->OnSessionAvailable = [this](TAsyncSocket&, int error) {
        if (error == 0)
            sessionAvailable();
    };
    FListener->OnListenError = [this](TAsyncSocket&, int error) { listenError(error); };
    FListener->OnChangeState = [this](TAsyncSocket&, TSocketState, TSocketState state) {
        if (state == wsListening)
            FEnabled = true;
        else if (state == wsClosed)
            FEnabled = false;
    };
}

Tident::~Tident()
{
    // Cleared first, so that closing the listener and deleting clients below runs none of this
    // object's lambdas.
    FListener->OnChangeState = nullptr;
    FListener->OnSessionAvailable = nullptr;
    FListener->OnListenError = nullptr;
    if (FEnabled)
        FListener->Close();
    // No events from connections that go with us.
    for (const QPointer<TidentClient>& c : FClients)
        if (c) {
            c->OnDataAvailable = nullptr;
            c->OnSessionClosed = nullptr;
            delete c.data();
        }
}

void Tident::setEnabled(bool on)
{
    // Enabling while already listening does not rebind, even after the port changed.
    if (on == FEnabled)
        return;
    if (!on) {
        FListener->Close();
        return;
    }
    bool ok = false;
    const uint port = FPort.trimmed().toUInt(&ok);
    // An empty or non-numeric port, or one such as "70000", fails here without touching the
    // listener.
    if (!ok || port > 65535) {
        FLastError = SocketError::Invalid;
    } else if (FListener->Listen(FListenAddress, quint16(port))) {
        FLastError = 0;
        FFailedPort.clear();
        return;
    } else {
        FLastError = FListener->LastError();
    }
    // Reached only when enabling failed; success returned above.
    FFailedPort = FPort;
    DebugOut(
        QStringLiteral("ident: cannot listen on %1:%2: %3").arg(FListenAddress, FPort, SocketErrorText(FLastError)));
}

quint16 Tident::ListeningPort() const
{
    return FEnabled ? FListener->LocalPort() : 0;
}

int Tident::ClientCount() const
{
    int n = 0;
    for (const QPointer<TidentClient>& c : FClients)
        if (c)
            ++n;
    return n;
}

int Tident::clientsFrom(const QString& addr) const
{
    int n = 0;
    for (const QPointer<TidentClient>& c : FClients)
        if (c && c->PeerAddress() == addr)
            ++n;
    return n;
}

void Tident::listenError(int error)
{
    FLastError = error;
    FFailedPort = FPort;
    DebugOut(QStringLiteral("ident: the listening socket failed: %1").arg(SocketErrorText(error)));
    FListener->Close();
}

void Tident::sessionAvailable()
{
    // Drains every pending connection in one call, not just one per signal.
    while (QTcpSocket* s = FListener->Accept()) {
        const QString addr = addressOf(*s);
        // With the defaults, a fifth connection from an address that already has four open is
        // aborted; deleted clients are not counted, because ClientCount skips null pointers.
        if (ClientCount() >= FMaxClients || clientsFrom(addr) >= FMaxPerAddress) {
            // One line per flood, not one per connection.
            if (!FTurningAway)
                DebugOut(QStringLiteral("ident: too many connections, %1 and others turned away").arg(addr));
            FTurningAway = true;
            s->abort();
            s->deleteLater();
            continue;
        }
        // Any accepted connection ends the flood, so the next flood logs its own line.
        FTurningAway = false;
        auto* c = new TidentClient(FClientTimeout, this);
        c->OnDataAvailable = [this](TAsyncSocket& sender, int) { clientData(static_cast<TidentClient&>(sender)); };
        c->OnSessionClosed = [this](TAsyncSocket& sender, int) { clientClosed(static_cast<TidentClient&>(sender)); };
        FClients << c;
        c->Attach(s);
        // A socket that is no longer connected after attaching is removed at once instead of
        // staying in the list.
        if (c->State() != wsConnected)
            clientClosed(*c);
    }
}

void Tident::clientData(TidentClient& client)
{
    const QByteArray received = client.Receive();
    // Only the first read is answered; a request split over several packets is answered from its
    // first part.
    if (received.isEmpty() || client.Answered())
        return;
    client.setAnswered();
    client.Send(answer(client.PeerAddress(), received));
    client.Close();
}

void Tident::clientClosed(TidentClient& client)
{
    client.OnDataAvailable = nullptr;
    client.OnSessionClosed = nullptr;
    FClients.removeAll(QPointer<TidentClient>(&client));
    // Deleted later, because this runs inside the client's own callback.
    client.deleteLater();
}

QByteArray Tident::answer(const QString& addr, const QByteArray& received)
{
    QByteArray bytes = received;
    // Only the first CR and first LF are removed: "6191, 23\r\n" becomes "6191, 23".
    const qsizetype cr = bytes.indexOf('\r');
    if (cr >= 0)
        bytes.remove(cr, 1);
    const qsizetype lf = bytes.indexOf('\n');
    if (lf >= 0)
        bytes.remove(lf, 1);
    const QString request = FromAnsi(bytes);
    // The length limit applies to the bytes left after stripping.
    if (bytes.size() > kMaxRequest || hasControl(request))
        return kRefused;
    QString reply = FIdent;
    if (OnIdentRequest)
        OnIdentRequest(*this, addr, request, reply);
    // With the default names, "6191, 23" gets "6191, 23 : USERID : UNIX : user\n".
    return bytes +
           ToAnsi(QStringLiteral(" : USERID : ") + withoutControls(FSystem) + QStringLiteral(" : ") +
                  withoutControls(reply)) +
           '\n';
}
