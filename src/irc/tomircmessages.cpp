// Messages that arrive (or that we echo): delivery to room and query chats,
// actions and sound requests, and CTCP requests with their automatic
// replies. Received text stays data here: replies are protocol lines built
// with the peer's text quoted, sent within a budget of their own.
#include "config/diag.h"
#include "config/fields.h"
#include "config/fileutil.h"
#include "irc/ircwire.h"
#include "irc/privchat.h"
#include "irc/roomchat.h"
#include "irc/tomirc.h"
#include "irc/tomircutil.h"

#include <QDateTime>
#include <QPointer>

namespace {
// Automatic replies allowed per second, all peers together; a stranger who
// asks more gets nothing, and the user's own lines are not touched.
constexpr int kAutoRepliesPerSecond = 3;

// A sound file name from outside: a plain name in the sound directory.
bool usableSoundName(const QString& name)
{
    return name.size() <= 255 && IsPlainFileName(name) && !name.contains(QStringLiteral(".."));
}
} // namespace

void TTomIRC::deliver(const QString& sender, const QString& target, bool query, QString text)
{
    // Most lines carry no \001 at all; one quick scan settles that.
    if (text.contains(QChar(1))) {
        // Every \001ACTION (in any case) becomes the sender's nick in bold.
        QString bold;
        for (qsizetype at = text.indexOf(QChar(1)); at >= 0; at = text.indexOf(QChar(1), at + 1)) {
            if (QStringView(text).mid(at + 1, 6).compare(QLatin1String("ACTION"), Qt::CaseInsensitive) != 0)
                continue;
            if (bold.isNull())
                bold = u'\002' + NickOf(sender) + u'\002';
            text.replace(at, 7, bold);
            at += bold.size() - 1;
        }
        if (text.contains(u"\001SOUND")) {
            const QString file = FieldOf(text, u' ', 2);
            QPointer<TTomIRC> self(this);
            if (!usableSoundName(file))
                DebugOut(QStringLiteral("IRC %1: sound request from %2 with an unusable file name ignored")
                             .arg(FAddr, NickOf(sender)));
            else if (OnSound)
                OnSound(*this, file);
            if (!self)
                return;
            text.replace(QStringLiteral("\001SOUND"), QStringLiteral("\002\003"
                                                                     "8,2SOUND\003"
                                                                     "2,0"));
        }
    }
    if (FSupport.IsChannel(target)) {
        // A room of any type the server has (#, &, +, ! ...): its window,
        // never a query with the speaker.
        if (TRoomChat* r = roomNamed(target))
            r->AddLine(NickOf(sender), text);
        return;
    }
    if (text.startsWith(QChar(1))) {
        ctcpRequest(sender, text);
        return;
    }
    // Our own line may come back from the server with our whole prefix
    // (echo-message): it shows as ours, in the window of its target.
    const QString senderNick = NickOf(sender);
    const bool fromOther = !SameNick(senderNick, FNick);
    const QString key = fromOther ? senderNick : NickOf(target);
    const QString shownSender = fromOther ? sender : senderNick;
    if (TPrivChat* c = privNamed(key)) {
        c->AddLine(shownSender, text);
        return;
    }
    if (MayOpenPrivWindow(NickOf(sender)) && (query || fromOther) && OnNewPrivWindow) {
        QPointer<TTomIRC> self(this);
        OnNewPrivWindow(*this, key, sender, text, query);
        if (!self)
            return;
        // The handler may have registered the chat; look again.
        if (TPrivChat* c = privNamed(key))
            c->AddLine(shownSender, text);
    }
}

bool TTomIRC::sendAutoReply(const QString& line, const QString& why)
{
    const qint64 now = IrcTickMs();
    if (now - FAutoStart > 1000) {
        FAutoStart = now;
        FAutoCount = 0;
        FAutoDropReported = false;
    }
    if (FAutoCount >= kAutoRepliesPerSecond) {
        if (!FAutoDropReported)
            DebugOut(QStringLiteral("IRC %1: more than %2 automatic replies a second; dropped (%3)")
                         .arg(FAddr)
                         .arg(kAutoRepliesPerSecond)
                         .arg(why));
        FAutoDropReported = true;
        return false;
    }
    ++FAutoCount;
    return rawSend(line);
}

void TTomIRC::ctcpRequest(const QString& sender, const QString& text)
{
    const QString n = NickOf(sender);
    if (IsOwnNick(n))
        return; // our own request echoed back
    const QString cmd = FieldOf(text, u' ', 1).mid(1).toUpper();
    QPointer<TTomIRC> self(this);
    systemMessage(FAddr + u'/' + sender, cmd, text.left(255).remove(QChar(1)), sm_CTCP);
    if (!self)
        return;

    if (cmd != QLatin1String("DCC")) {
        if (FDisableCTCP || !IrcWire::IsPlainWord(n))
            return;
        // The CTCP text of the answer; every part of it is data.
        QString reply;
        const auto answer = [&](const char* what, const QString& value) {
            if (!value.isEmpty())
                reply = QLatin1String(what) + u' ' + value;
        };
        if (cmd == QLatin1String("VERSION")) {
            answer("VERSION", FVersionResult);
        } else if (cmd == QLatin1String("PING")) {
            // The peer gets its own time stamp back, as text and nothing more.
            const QString stamp = TailAfter(text, u' ', 1);
            reply = stamp.isEmpty() ? QStringLiteral("PING") : QStringLiteral("PING ") + stamp;
        } else if (cmd == QLatin1String("TIME")) {
            answer("TIME", CtcpDateText(QDateTime::currentDateTime()));
        } else if (cmd == QLatin1String("USERINFO")) {
            answer("USERINFO", FUserInfoResult);
        } else if (cmd == QLatin1String("FINGER")) {
            answer("FINGER", FFingerResult);
        } else if (cmd == QLatin1String("CLIENTINFO")) {
            answer("CLIENTINFO", FClientInfoResult);
        } else if (cmd == QLatin1String("CLIENTINFOVERSION")) {
            answer("CLIENTINFOVERSION", FVersionResult);
        }
        if (!reply.isEmpty())
            sendAutoReply(QStringLiteral("NOTICE ") + n + QStringLiteral(" :\001") + IrcWire::QuoteCtcp(reply) +
                              QChar(1),
                          QStringLiteral("CTCP ") + cmd + QStringLiteral(" from ") + n);
        return;
    }
    if (FDisableDCC)
        return;
    const QStringList words = text.split(u' ');
    const auto word = [&words](int i) { return i >= 1 && i <= words.size() ? words[i - 1] : QString(); };
    const QString u2 = word(2).toUpper(), u3 = word(3).toUpper();
    if (u2 == QLatin1String("CHAT") && u3 == QLatin1String("CHAT")) {
        if (OnDCCChat)
            OnDCCChat(*this, false, n, word(4).toUpper(), word(5).toUpper());
    } else if (u2 == QLatin1String("SEND")) {
        // Address, port and size are the last three words; a passive offer
        // (port 0: the peer waits for our own offer) adds a token after
        // them. The file name is everything between SEND and the address,
        // in its own case, without the quotes a name with blanks comes in.
        int k = int(words.size());
        if (k < 6) {
            DebugOut(QStringLiteral("IRC: incomplete DCC SEND offer from %1 ignored").arg(n));
            return;
        }
        bool number = false;
        word(k - 3).toULongLong(&number);
        QString token;
        if (k >= 7 && word(k - 2) == QLatin1String("0") && number) {
            token = word(k);
            --k;
        }
        QString file = words.mid(2, k - 5).join(u' ');
        if (file.size() >= 2 && file.startsWith(u'"') && file.endsWith(u'"'))
            file = file.mid(1, file.size() - 2);
        // The name comes from a stranger: it must not leave the download
        // directory.
        const QString safe = SafeFileName(file);
        if (safe.isEmpty()) {
            DebugOut(QStringLiteral("IRC: DCC SEND offer from %1 with an unusable file name ignored").arg(n));
            return;
        }
        FDCCToken = token;
        if (OnDCCSend)
            OnDCCSend(*this, false, n, word(k - 2).toUpper(), word(k - 1).toUpper(), safe, word(k).toUpper());
        if (self)
            FDCCToken.clear();
    } else if ((u2 == QLatin1String("RESUME") || u2 == QLatin1String("ACCEPT")) && words.size() >= 5) {
        // File name (perhaps quoted, perhaps with blanks), port, position.
        const int k = int(words.size());
        QString file = words.mid(2, k - 4).join(u' ');
        if (file.size() >= 2 && file.startsWith(u'"') && file.endsWith(u'"'))
            file = file.mid(1, file.size() - 2);
        if (OnDCCResume)
            OnDCCResume(*this, n, u2, file, word(k - 1), word(k));
    }
}

// ---------------------------------------------------------------- texts

QString TTomIRC::IdleText(qint64 s)
{
    if (s > 60)
        return QStringLiteral("%1min %2sec").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1sec").arg(s);
}

qint64 TTomIRC::LocalEpochSeconds()
{
    const QDateTime now = QDateTime::currentDateTime();
    return now.toSecsSinceEpoch() + now.offsetFromUtc();
}

QString TTomIRC::CtcpDateText(const QDateTime& local)
{
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate d = local.date();
    const QTime t = local.time();
    const int offset = local.offsetFromUtc() / 60; // minutes ahead of UTC
    QString zone = QStringLiteral("GMT");
    if (offset != 0) {
        const int a = std::abs(offset);
        zone = QStringLiteral("%1%2%3")
                   .arg(QChar(offset > 0 ? u'+' : u'-'))
                   .arg(a / 60, 2, 10, QChar(u'0'))
                   .arg(a % 60, 2, 10, QChar(u'0'));
    }
    return QStringLiteral("%1, %2 %3 %4 %5 %6")
        .arg(QLatin1String(days[d.dayOfWeek() - 1]))
        .arg(d.day())
        .arg(QLatin1String(months[d.month() - 1]))
        .arg(d.year(), 4, 10, QChar(u'0'))
        .arg(t.toString(QStringLiteral("HH:mm:ss")), zone);
}
