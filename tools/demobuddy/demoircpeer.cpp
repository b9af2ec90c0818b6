/*
 * Keeps one IRC session in a single room. Configure checks the host, port, room and nick and
 * stores them in the TTomIRC session, Start connects, and the connected handler sends JOIN for the
 * room. Every message line from the session goes through onLine, which greets each nick that joins
 * the room and answers room lines that name our nick. When the session closes or Connect fails,
 * the single-shot FReconnect timer calls Start again after kReconnectMs. The destructor unhooks
 * the close handler first, so shutting down starts no new attempt.
 */
#include "demoircpeer.h"

#include "irc/tomirc.h"

namespace {
// The nick part of a message prefix: "bob!~bob@host" gives "bob"; a prefix without '!', such as a
// server name, comes back whole.
QString nickOf(const QString& prefix)
{
    return prefix.section(u'!', 0, 0);
}

// Drops one leading colon, as IRC puts before a trailing parameter: ":#talvo" gives "#talvo".
QString withoutColon(const QString& s)
{
    return s.startsWith(u':') ? s.mid(1) : s;
}
} // namespace

TDemoIrcPeer::TDemoIrcPeer(QObject* parent) : QObject(parent), FIRC(new TTomIRC(this))
{
    FReconnect.setSingleShot(true);
    FReconnect.setInterval(kReconnectMs);
    connect(&FReconnect, &QTimer::timeout, this, [this] { Start(); });
    // Sent on every connect, so after a reconnect the room is joined again.
    FIRC->OnIRCConnected = [this](TTomIRC& s, const QString& server) {
        say(QStringLiteral("IRC: connected to ") + server + QStringLiteral(", joining ") + FRoom);
        s.SendOwnLine(QStringLiteral("JOIN ") + FRoom);
    };
    FIRC->OnSessionClosed = [this](TAsyncSocket&, int error) {
        say(QStringLiteral("IRC: connection closed (%1), trying again shortly").arg(error));
        FReconnect.start();
    };
    FIRC->OnIRCMessage = [this](TTomIRC&, const QString& sender, const QString& command, const QString& target,
                                const QString& values) { onLine(sender, command, target, values); };
    // Somebody else's nick: take another one and carry on.
    FIRC->OnNickError = [](TTomIRC& s, const QString& nick, const QString&) {
        // The refused nick is cut to 20 characters and gets an underscore, so "bob" is tried again
        // as "bob_".
        s.SendOwnLine(QStringLiteral("NICK ") + nick.left(20) + u'_');
    };
}

TDemoIrcPeer::~TDemoIrcPeer()
{
    // The close handler is cleared before Disconnect, so the closing connection neither logs nor
    // starts the reconnect timer while the peer is being destroyed.
    FIRC->OnSessionClosed = nullptr;
    FIRC->Disconnect();
}

bool TDemoIrcPeer::Configure(const QString& hostPort, const QString& nick, const QString& room, QString* why)
{
    // The port follows the last colon and the host must not be empty: "localhost:6667" passes,
    // while "localhost", ":6667" and "localhost:0" fail because ok stays false or the port is
    // outside 1..65535.
    const qsizetype colon = hostPort.lastIndexOf(u':');
    bool ok = false;
    const int port = colon > 0 ? hostPort.mid(colon + 1).toInt(&ok) : 0;
    if (!ok || port <= 0 || port > 65535) {
        *why = QStringLiteral("--irc takes HOST:PORT");
        return false;
    }
    // A room must begin with '#', have at least one more character and hold no space or comma,
    // since the name goes as it is into the JOIN and PRIVMSG lines.
    if (room.size() < 2 || !room.startsWith(u'#') || room.contains(u' ') || room.contains(u',')) {
        *why = QStringLiteral("--irc-room takes a room name like #talvo");
        return false;
    }
    if (nick.isEmpty()) {
        *why = QStringLiteral("the program directory has no nick (Profile/Nick)");
        return false;
    }
    FIRC->setAddr(hostPort.left(colon));
    FIRC->setPort(QString::number(port));
    FIRC->setNick(nick);
    FIRC->setRealName(QStringLiteral("Talvo demo buddy"));
    FIRC->setEMail(QStringLiteral("demo@localhost"));
    FIRC->setVersionResult(QStringLiteral("Talvo demo buddy"));
    FRoom = room;
    return true;
}

void TDemoIrcPeer::Start()
{
    // A non-zero result from Connect counts as failure and schedules another try after
    // kReconnectMs.
    if (FIRC->Connect() != 0)
        FReconnect.start();
}

QString TDemoIrcPeer::Greeting(const QString& nick, const QString& room)
{
    return QStringLiteral("Hello %1, welcome to %2! Say my name and I will answer.").arg(nick, room);
}

QString TDemoIrcPeer::AnswerTo(const QString& nick, const QString& text) const
{
    // Only lines that contain our own nick somewhere, in any case, are answered. The answer is
    // picked by FNextAnswer modulo 3, which onLine advances only after an answer is sent, so the
    // answers go 0, 1, 2, 0 and so on.
    if (!text.contains(FIRC->Nick(), Qt::CaseInsensitive))
        return {};
    static const char* const answers[] = {
        "%1: nice to meet you here :-)",
        "%1: this room is on a server of your own machine, so nobody else hears us.",
        "%1: try /me waves, or open a query with a double click on my name.",
    };
    return QString::fromLatin1(answers[FNextAnswer % 3]).arg(nick);
}

void TDemoIrcPeer::onLine(const QString& sender, const QString& command, const QString& target, const QString& values)
{
    const QString nick = nickOf(sender);
    // Lines without a nick and our own echoed lines are skipped, so the peer never greets its own
    // JOIN or answers itself.
    if (nick.isEmpty() || FIRC->IsOwnNick(nick))
        return;
    // The JOIN target is compared without its colon, using SameNick, against the configured room.
    if (command == QLatin1String("JOIN") && FIRC->SameNick(withoutColon(target), FRoom)) {
        say(QStringLiteral("IRC: %1 joined %2").arg(nick, FRoom));
        FIRC->SendOwnLine(QStringLiteral("PRIVMSG ") + FRoom + QStringLiteral(" :") + Greeting(nick, FRoom));
        return;
    }
    if (command == QLatin1String("PRIVMSG") && FIRC->SameNick(target, FRoom)) {
        const QString text = withoutColon(values);
        // Room lines starting with \001 are CTCP requests such as ACTION, and they get no answer.
        if (text.startsWith(u'\001'))
            return;
        const QString answer = AnswerTo(nick, text);
        if (answer.isEmpty())
            return;
        ++FNextAnswer;
        FIRC->SendOwnLine(QStringLiteral("PRIVMSG ") + FRoom + QStringLiteral(" :") + answer);
    }
}

void TDemoIrcPeer::say(const QString& text)
{
    // Logging is optional: with no Log function set, the text is dropped.
    if (Log)
        Log(text);
}
