#include "session/clientobject.h"

#include "config/codec.h"
#include "config/diag.h"
#include "config/fields.h"
#include "session/talvo.h"
#include "session/talvochat.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {
constexpr QChar kSep(1);
constexpr int kCloseDelayMs = 500;
constexpr qsizetype kMaxLine = 64 * 1024;
} // namespace

TClientObject::TClientObject(TTalvo* owner) : QObject(owner), FOwner(owner), FFramer(kMaxLine, TLineFramer::CrLf)
{
    FCloseTimer.setSingleShot(true);
    FCloseTimer.setInterval(kCloseDelayMs);
    connect(&FCloseTimer, &QTimer::timeout, this, &TClientObject::onCloseTimer);
    FHelloTimer.setSingleShot(true);
    FHelloTimer.setInterval(kHelloTimeoutMs);
    connect(&FHelloTimer, &QTimer::timeout, this, [this] {
        DebugOut(QStringLiteral("peer %1 sent no HELLO within %2 s; connection closed")
                     .arg(FPeerName)
                     .arg(kHelloTimeoutMs / 1000));
        RequestClose();
    });
    FSocket.setBindAddress(owner->BindAddress());
    FSocket.setSocks(owner->Socks());
    wire();
}

TClientObject::~TClientObject()
{
    FSocket.OnSessionClosed = nullptr;
    FSocket.OnDataAvailable = nullptr;
    if (TTalvoChat* chat = FChat) {
        chat->detachConnection();
        if (chat->onSessionCloses)
            chat->onSessionCloses(*chat);
    }
}

void TClientObject::wire()
{
    FSocket.OnSessionConnected = [this](TAsyncSocket&, int e) { onConnected(e); };
    FSocket.OnDataAvailable = [this](TAsyncSocket&, int) { onData(); };
    FSocket.OnSessionClosed = [this](TAsyncSocket&, int) {
        onData();
        RequestClose();
    };
    FSocket.OnSocksError = [this](TAsyncSocket&, int e, const QString& m) {
        if (FOwner->OnSocksError)
            FOwner->OnSocksError(*FOwner, e, m);
    };
    FSocket.OnSocksAuthState = [this](TAsyncSocket&, TSocksAuthState s) {
        if (FOwner->OnSocksAuthState)
            FOwner->OnSocksAuthState(*FOwner, s);
    };
}

QString TClientObject::ownTid() const
{
    return FOwner->TID();
}

bool TClientObject::PeerMemoFits(const QStringList& lines)
{
    if (lines.size() > kMaxPeerMemoLines)
        return false;
    qsizetype chars = 0;
    for (const QString& l : lines)
        chars += l.size();
    return chars <= kMaxPeerMemoChars;
}

bool TClientObject::connectOutgoing(const QString& record, const QString& hello, TPeerMode mode, const QString& extra)
{
    FHello = hello;
    FExtra = extra;
    FMode = mode;
    if (mode == pm_Memo) {
        FMemoLines = extra.split(QRegularExpression(QStringLiteral("\r\n|\n")));
        // The partner refuses a longer memo whole: not sent at all.
        if (!PeerMemoFits(FMemoLines)) {
            DebugOut(QStringLiteral("memo to %1 not sent: more than %2 lines or %3 characters")
                         .arg(FieldOf(record, u'@', 1))
                         .arg(kMaxPeerMemoLines)
                         .arg(kMaxPeerMemoChars));
            return false;
        }
    }
    FTID = FieldOf(record, u'@', 1);
    FPeerName = FieldOf(FieldOf(record, u':', 1), u'@', 2);
    bool ok = false;
    const uint port = FOwner->ServerPort().toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return false;
    return FSocket.Connect(FPeerName, quint16(port));
}

void TClientObject::attachIncoming(QTcpSocket* socket)
{
    FSocket.Attach(socket);
    FPeerName = FSocket.PeerAddress();
    FMode = pm_Chat;
    FAuthorised = false;
    FIncoming = true;
    FHelloTimer.start();
}

void TClientObject::onConnected(int error)
{
    if (error != 0)
        return; // the close that follows removes the object
    FAuthorised = true;
    sendRaw(QStringLiteral("HELLO ") + ownTid() + kSep + FOwner->UserName() + kSep + FHello + kSep +
            QString::number(int(FMode)) + kSep + FTID);
}

void TClientObject::onData()
{
    FFramer.Append(FSocket.Receive());
    const int dropped = FFramer.Dropped();
    QByteArray raw;
    while (FFramer.Next(raw)) {
        if (raw.isEmpty())
            continue;
        ProcessPeerLine(FromAnsi(FOwner->crypt() ? DecipherLine(raw) : raw));
    }
    if (FFramer.Dropped() != dropped) {
        DebugOut(
            QStringLiteral("peer %1 sent a line longer than %2 bytes; connection closed").arg(FPeerName).arg(kMaxLine));
        FSocket.Abort();
        RequestClose();
    }
}

void TClientObject::sendRaw(const QString& line)
{
    FSocket.Send(EncodeWireLine(ToAnsi(line), FOwner->crypt()));
}

void TClientObject::Accept()
{
    FAnswered = true;
    FAuthorised = true;
    sendRaw(QStringLiteral("100"));
}

void TClientObject::Refuse()
{
    FOwner->RefuseUnaskedFor(FPeerName);
    sendRaw(QStringLiteral("401 0"));
    FAuthorised = false;
    RequestClose();
}

void TClientObject::RequestClose()
{
    if (!FCloseTimer.isActive())
        FCloseTimer.start();
}

void TClientObject::onCloseTimer()
{
    FCloseTimer.stop();
    // Gone while the user was being asked: no new question from there soon.
    if (FIncoming && FHelloSeen && !FAuthorised && !FAnswered)
        FOwner->RefuseUnaskedFor(FPeerName);
    FSocket.Close();
    FOwner->removePeer(this);
}

void TClientObject::ProcessPeerLine(const QString& line)
{
    QString verb, tail;
    SplitVerbTail(line, verb, tail);
    // A chat message may start with a formatting code, which the usual tail
    // trimming would eat ("4red" for a red "red").
    if (verb == QLatin1String("MSG"))
        tail = MessageTail(line);
    // Memo lines keep their text exactly, leading blanks included.
    else if (verb == QLatin1String("MEMOLINE"))
        tail = ExactTail(line);
    if (FOwner->OnMsgLine)
        FOwner->OnMsgLine(*this, verb, tail);
    if (FAuthorised)
        handleAuthorised(verb, tail);
    else
        handleUnauthorised(verb, tail);
}

void TClientObject::handleUnauthorised(const QString& verb, const QString& tail)
{
    // A connection that is going away answers nothing more.
    if (FCloseTimer.isActive())
        return;
    // Only one HELLO: anything before the user's answer is refused.
    if (verb != QLatin1String("HELLO") || FHelloSeen || FieldOf(tail, kSep, 5) != ownTid()) {
        sendRaw(QStringLiteral("401 1"));
        RequestClose();
        return;
    }
    FHelloSeen = true;
    FHelloTimer.stop();
    FTID = FieldOf(tail, kSep, 1);
    FTidName = FieldOf(tail, kSep, 2);
    FClientLogin = QDateTime::currentDateTime();
    bool numeric = false;
    const int mode = FieldOf(tail, kSep, 4).trimmed().toInt(&numeric);
    FMode = (numeric && mode >= 1 && mode <= 4) ? TPeerMode(mode) : pm_Chat;
    if (numeric && (mode == 0 || mode == 2) && !FOwner->AwayMsg().trimmed().isEmpty()) {
        sendRaw(QStringLiteral("311 ") + FOwner->AwayMsg());
        RequestClose();
        return;
    }
    // One question at a time: a request while another is being asked, or
    // from an address that was just refused or gave up its question, is
    // refused without asking, so nobody can pile up questions for the user.
    bool busy = FOwner->RefusesUnasked(FPeerName);
    for (const TClientObject* other : FOwner->ServerClients())
        busy = busy || (other != this && other->Asking());
    if (busy) {
        sendRaw(QStringLiteral("401 0"));
        RequestClose();
        return;
    }
    if (FOwner->OnDirectLogin)
        FOwner->OnDirectLogin(*this, FTID, FTidName, FieldOf(tail, kSep, 3));
}

void TClientObject::handleAuthorised(const QString& verb, const QString& tail)
{
    TTalvo& o = *FOwner;
    const bool memo = FMode == pm_Memo;
    if (verb == QLatin1String("QUIT")) {
        RequestClose();
    } else if (verb == QLatin1String("MSG")) {
        if (FChat)
            FChat->Receive(FTID, tail);
        else
            openChatWindow(FTID, FTID, tail, false);
    } else if (verb == QLatin1String("UINFO")) {
        sendRaw(QStringLiteral("310 ") + ownTid() + kSep + o.UserName() + kSep + o.IRCINFO());
        if (FMode == pm_UserInfo)
            RequestClose();
    } else if (verb == QLatin1String("100")) {
        switch (FMode) {
        case pm_Chat:
            openChatWindow(FTID, ownTid(), QString(), true);
            break;
        case pm_UserInfo:
            sendRaw(QStringLiteral("UINFO"));
            break;
        case pm_File:
            // One offer per connection, however often the peer says yes.
            if (!FIncoming && !FOfferSeen && o.OnDCCSend) {
                FOfferSeen = true;
                o.FDCCPeer = this;
                o.OnDCCSend(o, true, FTID, QString(), QString(), FieldOf(FExtra, kSep, 1), FieldOf(FExtra, kSep, 2));
                o.FDCCPeer = nullptr;
            }
            break;
        case pm_Memo:
            sendRaw(QStringLiteral("MEMOHEAD ") + ownTid() + kSep +
                    QString::number(QDateTime(QDate(1899, 12, 30), QTime(0, 0)).msecsTo(QDateTime::currentDateTime()) /
                                        86400000.0,
                                    'g', 15) +
                    kSep + FHello);
            for (const QString& l : FMemoLines)
                sendRaw(QStringLiteral("MEMOLINE ") + l);
            sendRaw(QStringLiteral("MEMOEND"));
            break;
        case pm_Other:
            break;
        }
    } else if (memo && verb == QLatin1String("172")) {
        RequestClose();
    } else if (memo && verb == QLatin1String("MEMOHEAD")) {
        // One memo per connection: the user let in one, not a stream.
        if (FMemoState != ms_None) {
            DebugOut(QStringLiteral("a second memo from %1 on one connection refused").arg(FPeerName));
            RequestClose();
            return;
        }
        // A head past the bounds refuses the memo whole, as an over-long
        // body does: a cut subject would read as what the sender wrote.
        const QString date = FieldOf(tail, kSep, 2);
        const QString subject = FieldOf(tail, kSep, 3);
        if (date.size() > kMaxPeerMemoDate || subject.size() > kMaxPeerMemoSubject) {
            DebugOut(QStringLiteral("a memo with an over-long head from %1 refused").arg(FPeerName));
            FMemoState = ms_Done;
            sendRaw(QStringLiteral("499"));
            RequestClose();
            return;
        }
        FMemoState = ms_Receiving;
        // The memo is from the TID this connection said hello with (the one
        // the user let in), not from whoever its head names.
        if (o.OnMemoHeader)
            o.OnMemoHeader(o, FTID, date, subject);
    } else if (memo && verb == QLatin1String("MEMOLINE")) {
        if (FMemoState != ms_Receiving)
            return;
        // A memo past the bounds is refused whole: a cut one would read as
        // what the sender wrote. Nothing of it is stored (the owner stores
        // only at the memo's end) and the sender learns it did not arrive.
        FMemoChars += tail.size();
        if (++FMemoLineCount > kMaxPeerMemoLines || FMemoChars > kMaxPeerMemoChars) {
            DebugOut(QStringLiteral("an over-long memo from %1 refused").arg(FPeerName));
            FMemoState = ms_Done;
            sendRaw(QStringLiteral("499"));
            RequestClose();
            return;
        }
        if (o.OnMemoLine)
            o.OnMemoLine(o, tail);
    } else if (memo && verb == QLatin1String("MEMOEND")) {
        if (FMemoState != ms_Receiving)
            return;
        FMemoState = ms_Done;
        if (o.OnMemoEnds)
            o.OnMemoEnds(o);
        sendRaw(QStringLiteral("172"));
    } else if (verb == QLatin1String("310")) {
        if (o.OnUserInfo)
            o.OnUserInfo(o, FieldOf(tail, kSep, 1), FieldOf(tail, kSep, 2), FieldOf(tail, kSep, 3),
                         FieldOf(tail, kSep, 4));
    } else if (verb == QLatin1String("311")) {
        if (o.OnUserAway)
            o.OnUserAway(o, FTID, tail);
    } else if (verb == QLatin1String("DCCSEND")) {
        // A file arrives only over a file connection that the user let in,
        // and only one: a peer let in for a chat, or one that the user's
        // client called, cannot push files into the download folder.
        if (!FIncoming || FMode != pm_File || FOfferSeen) {
            DebugOut(
                QStringLiteral("file offer from %1 ignored: not the one offer of a file connection").arg(FPeerName));
        } else if (o.OnDCCSend) {
            FOfferSeen = true;
            o.FDCCPeer = this;
            o.OnDCCSend(o, false, FTID, FieldOf(tail, kSep, 1), FieldOf(tail, kSep, 2), FieldOf(tail, kSep, 3),
                        FieldOf(tail, kSep, 4));
            o.FDCCPeer = nullptr;
        }
    } else if (verb == QLatin1String("499")) {
        // nothing
    } else {
        sendRaw(QStringLiteral("499"));
    }
}

void TClientObject::openChatWindow(const QString& chatTid, const QString& sender, const QString& message, bool query)
{
    TTalvoChat* chat = nullptr;
    if (FOwner->OnNewchatWindow)
        FOwner->OnNewchatWindow(*FOwner, chat, chatTid, sender, message, query);
    bindChat(chat);
}

void TClientObject::setTalvoChat(TTalvoChat* chat)
{
    bindChat(chat);
}

void TClientObject::bindChat(TTalvoChat* chat)
{
    if (!chat)
        return;
    if (FChat && FChat != chat)
        FChat->detachConnection();
    FChat = chat;
    QPointer<TClientObject> self(this);
    chat->attachConnection(
        [self](const QString& verb, const QString& data) {
            if (self)
                self->SendPeer(verb, data);
        },
        [self](const QString& tid) {
            if (!self)
                return tid;
            return tid == self->ownTid() ? self->FOwner->UserName() : self->FOwner->LookupTidName(tid);
        },
        [self] {
            if (!self)
                return;
            self->FChat = nullptr;
            if (self->FMode == pm_Chat)
                self->RequestClose();
        });
    chat->setTID(FTID);
    chat->setTidName(FTidName);
    chat->setOwnTid(ownTid());
}

void TClientObject::SendPeer(const QString& verb, const QString& data)
{
    if (FSocket.State() != wsConnected)
        return;
    const QString line = data.isEmpty() ? verb : verb + u' ' + data;
    if (verb == QLatin1String("MSG")) {
        if (FChat)
            FChat->Receive(ownTid(), data);
        else
            openChatWindow(FTID, ownTid(), data, true);
    }
    sendRaw(line);
    if (FMode == pm_File && verb == QLatin1String("DCCSEND"))
        RequestClose();
}
