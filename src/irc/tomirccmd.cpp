// The command layer of TTomIRC: everything the user types goes through
// Execute (flood protection, /ME, macros, variables, slash commands). Only
// the user's own text comes here; lines built from received text never do.
#include "config/diag.h"
#include "config/fields.h"
#include "config/fileutil.h"
#include "irc/customchat.h"
#include "irc/ircwire.h"
#include "irc/tomirc.h"
#include "irc/tomircutil.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>

qint64 IrcTickMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

namespace {

QString appTitle()
{
    return QCoreApplication::applicationName();
}

bool blank(const QString& s)
{
    return TrimControls(s).isEmpty();
}

enum Cmd {
    cAdmin,
    cAway,
    cConnect,
    cCtcp,
    cDcc,
    cDns,
    cExpban,
    cHelp,
    cInfo,
    cImportMotd,
    cInvite,
    cIsBanned,
    cIson,
    cMsg,
    cJoin,
    cKick,
    cKill,
    cKillBan,
    cLinks,
    cList,
    cLusers,
    cMode,
    cMotd,
    cNames,
    cNotice,
    cNick,
    cPart,
    cOper,
    cRehash,
    cRfc,
    cServer,
    cStats,
    cSound,
    cSquit,
    cSummon,
    cTime,
    cTopic,
    cUnban,
    cUsers,
    cVersion,
    cWallops,
    cWall,
    cWho,
    cWhois,
    cWhowas,
    cQuery,
    cQuit
};

const QHash<QString, Cmd>& commandTable()
{
    static const QHash<QString, Cmd> table = {
        {QStringLiteral("/ADMIN"), cAdmin},     {QStringLiteral("/AWAY"), cAway},
        {QStringLiteral("/CONNECT"), cConnect}, {QStringLiteral("/CTCP"), cCtcp},
        {QStringLiteral("/DCC"), cDcc},         {QStringLiteral("/DNS"), cDns},
        {QStringLiteral("/EXPBAN"), cExpban},   {QStringLiteral("/HELP"), cHelp},
        {QStringLiteral("/INFO"), cInfo},       {QStringLiteral("/IMPORTMOTD"), cImportMotd},
        {QStringLiteral("/INVITE"), cInvite},   {QStringLiteral("/ISBANNED"), cIsBanned},
        {QStringLiteral("/ISON"), cIson},       {QStringLiteral("/MSG"), cMsg},
        {QStringLiteral("/PRIVMSG"), cMsg},     {QStringLiteral("/JOIN"), cJoin},
        {QStringLiteral("/KICK"), cKick},       {QStringLiteral("/KILL"), cKill},
        {QStringLiteral("/KILLBAN"), cKillBan}, {QStringLiteral("/LINKS"), cLinks},
        {QStringLiteral("/LIST"), cList},       {QStringLiteral("/LUSERS"), cLusers},
        {QStringLiteral("/MODE"), cMode},       {QStringLiteral("/MOTD"), cMotd},
        {QStringLiteral("/NAMES"), cNames},     {QStringLiteral("/NOTICE"), cNotice},
        {QStringLiteral("/NICK"), cNick},       {QStringLiteral("/PART"), cPart},
        {QStringLiteral("/OPER"), cOper},       {QStringLiteral("/REHASH"), cRehash},
        {QStringLiteral("/RFC"), cRfc},         {QStringLiteral("/SERVER"), cServer},
        {QStringLiteral("/STATS"), cStats},     {QStringLiteral("/SOUND"), cSound},
        {QStringLiteral("/SQUIT"), cSquit},     {QStringLiteral("/SUMMON"), cSummon},
        {QStringLiteral("/TIME"), cTime},       {QStringLiteral("/TOPIC"), cTopic},
        {QStringLiteral("/UNBAN"), cUnban},     {QStringLiteral("/USERS"), cUsers},
        {QStringLiteral("/VERSION"), cVersion}, {QStringLiteral("/WALLOPS"), cWallops},
        {QStringLiteral("/WALL"), cWall},       {QStringLiteral("/WHO"), cWho},
        {QStringLiteral("/WHOIS"), cWhois},     {QStringLiteral("/WHOWAS"), cWhowas},
        {QStringLiteral("/QUERY"), cQuery},     {QStringLiteral("/QUIT"), cQuit},
    };
    return table;
}

const char* const kCtcpCommands = "PING|VERSION|TIME|USERINFO|CLIENTINFO|FINGER";
} // namespace

bool TTomIRC::CheckRoomName(const QString& room)
{
    if (nameFits(room, FSupport.ChannelLen()))
        return true;
    if (OnLimit)
        OnLimit(*this, lk_ChannelLen, room, FSupport.ChannelLen());
    return false;
}

QString TTomIRC::FitTopic(const QString& room, const QString& topic)
{
    const int limit = FSupport.TopicLen();
    if (nameFits(topic, limit))
        return topic;
    const QString cut = topic.left(IrcWire::FitLength(topic, limit, FOutputAnsi));
    if (OnLimit)
        OnLimit(*this, lk_TopicLen, room, limit);
    return cut;
}

bool TTomIRC::SendOwnLine(const QString& line)
{
    if (!IsConnected())
        return false;
    return rawSend(line);
}

bool TTomIRC::OpenQuery(const QString& nick)
{
    if (!IsConnected() || !IrcWire::IsSafeName(nick, IrcWire::nk_Nick))
        return false;
    deliver(FNick, nick, true, QString());
    return true;
}

bool TTomIRC::Execute(const QString& input)
{
    ++FInterpreterRuns;
    // A full send queue takes nothing more: refused before anything (a
    // window, an echo) happens.
    if (FRegistered && FSendQueue.Count() >= TSendQueue::kMaxLines) {
        systemMessage(appTitle(), QStringLiteral("Floodprotection"), input, sm_Flood);
        return false;
    }
    QString line = input;
    line.remove(u'\r');
    line.remove(u'\n');
    if (blank(line))
        return true;
    if (!IsConnected())
        return false;
    const QString w1 = FieldOf(line, u' ', 1).toUpper();
    QString target;
    if (w1 == QLatin1String("/MSG") || w1 == QLatin1String("/PRIVMSG"))
        target = FieldOf(line, u' ', 2);
    // A query line opens the window and its text goes on as if typed there:
    // still one typed line, expanded once.
    if (w1 == QLatin1String("/QUERY") && !blank(FieldOf(line, u' ', 2)))
        return openQuery(FieldOf(line, u' ', 2), TailAfter(line, u' ', 2), true);
    return expandAndRun(line, target);
}

bool TTomIRC::SendText(const QString& target, const QString& text)
{
    const QString upper = text.toUpper();
    if (upper.startsWith(QLatin1String("/MSG")) || upper.startsWith(QLatin1String("/PRIVMSG")))
        return Execute(text);
    return Execute(QStringLiteral("/MSG ") + target + u' ' + text);
}

void TTomIRC::SendCTCPPing(const QString& nick)
{
    // The nick usually comes from a member list, that is from the server: it
    // is one word of the line, never part of a command to interpret.
    if (IrcWire::IsPlainWord(nick))
        SendOwnLine(QStringLiteral("PRIVMSG ") + nick + QStringLiteral(" :\001PING ") +
                    QString::number(LocalEpochSeconds()) + QChar(1));
}

bool TTomIRC::expandAndRun(QString line, const QString& target)
{
    const bool hasTarget = !target.isEmpty();
    if (hasTarget)
        line = TailAfter(line, u' ', 2); // a long text goes out in several messages
    const QString cmd = FieldOf(line, u' ', 1).toUpper();
    const QString args = TrimControls(TailAfter(line, u' ', 1));

    if (cmd == QLatin1String("/ME")) {
        line = QStringLiteral("\001ACTION ") + args;
    } else {
        for (const QString& macro : std::as_const(FMacroLst)) {
            if (FieldOf(macro, QChar(5), 1).toUpper() != cmd)
                continue;
            QString expansion = TailAfter(macro, QChar(5), 1);
            static const char* const marks[] = {"$1", "$2", "$3", "$4", "$5"};
            bool hasMarks = false;
            for (const char* m : marks)
                hasMarks = hasMarks || expansion.contains(QLatin1String(m));
            if (!hasMarks) {
                line = expansion + u' ' + args;
            } else {
                for (int i = 0; i < 5; ++i)
                    expansion.replace(QLatin1String(marks[i]), FieldOf(args, u';', i + 1), Qt::CaseInsensitive);
                line = expansion;
            }
            break;
        }
    }

    line = expandVariables(line, target);

    bool ok = true;
    QPointer<TTomIRC> self(this);
    const QStringList parts = line.split(QChar(5));
    for (QString part : parts) {
        if (!self)
            return false;
        if (blank(part))
            continue;
        part += QStringLiteral("\r\n");
        if (hasTarget && !part.startsWith(u'/'))
            part = QStringLiteral("/MSG ") + target + u' ' + part;
        if (!runCommand(part))
            ok = false;
    }
    return ok;
}

QString TTomIRC::expandVariables(const QString& line, const QString& target)
{
    // A value may come from the server (the nick it confirmed, the name of
    // the window's room or partner): it is text. It never adds a command of
    // its own, and a variable name inside it is not expanded in turn, by us
    // or by the application, or a server that names us "$EMAIL" would have
    // the user's address sent away. One pass over what the user typed; the
    // '$' of inserted values is masked while the application replaces its
    // own variables.
    static const QChar kMask(0xFDD0); // a noncharacter: never text
    const std::pair<QLatin1StringView, const QString*> vars[] = {
        {QLatin1StringView("$SERVER"), &FAddr}, {QLatin1StringView("$NICK"), &FNick},
        {QLatin1StringView("$EMAIL"), &FEMail}, {QLatin1StringView("$REALNAME"), &FRealName},
        {QLatin1StringView("$IP"), &FIP},       {QLatin1StringView("$TO"), &target},
    };
    QString out;
    out.reserve(line.size());
    bool masked = false;
    const QStringView l(line);
    for (qsizetype i = 0; i < l.size();) {
        if (l[i] != u'$') {
            // Most of a line holds no variable: copy up to the next '$'.
            const qsizetype next = l.indexOf(u'$', i);
            const qsizetype end = next < 0 ? l.size() : next;
            out += l.mid(i, end - i);
            i = end;
            continue;
        }
        bool hit = false;
        for (const auto& [name, value] : vars) {
            if (!l.mid(i).startsWith(name, Qt::CaseInsensitive))
                continue;
            for (QChar c : *value) {
                if (c == QChar(5) || c == u'\r' || c == u'\n' || c == QChar(0))
                    continue;
                masked = masked || c == u'$';
                out += c == u'$' ? kMask : c;
            }
            i += name.size();
            hit = true;
            break;
        }
        if (!hit)
            out += l[i++];
    }
    if (OnExchangeVar)
        OnExchangeVar(*this, out, target);
    if (masked)
        out.replace(kMask, u'$');
    return out;
}

bool TTomIRC::openQuery(const QString& nick, const QString& text, bool expand)
{
    // The window first (its handler opens it when missing), then the text as
    // it is sent: it shows once, as sent.
    QPointer<TTomIRC> self(this);
    deliver(FNick, nick, true, QString());
    if (!self)
        return false;
    if (blank(text))
        return true;
    if (expand)
        return expandAndRun(QStringLiteral("/MSG ") + nick + u' ' + text, nick);
    // Text that was expanded already (a query inside a macro or after
    // another command): sent as it stands, an action made one.
    if (FieldOf(text, u' ', 1).toUpper() == QLatin1String("/ME"))
        return sendMessage(QStringLiteral("PRIVMSG"), nick,
                           QStringLiteral("\001ACTION ") + TrimControls(TailAfter(text, u' ', 1)), true);
    if (text.startsWith(u'/')) {
        // A query in a query's text goes no deeper: a pasted chain of them
        // would otherwise nest without end.
        if (FieldOf(text, u' ', 1).toUpper() == QLatin1String("/QUERY")) {
            paramError(QStringLiteral("Parameter-Error  Syntax: /QUERY #Channel/Nick message"));
            return true;
        }
        return runCommand(text);
    }
    return sendMessage(QStringLiteral("PRIVMSG"), nick, text, true);
}

void TTomIRC::paramError(const QString& text)
{
    systemMessage(appTitle(), QString(), text, sm_Error);
}

bool TTomIRC::sendMessage(const QString& verb, const QString& target, const QString& text, bool echo)
{
    // More targets than the server takes in one line: as many lines as
    // they need.
    if (const int most = FSupport.TargMax(verb); most > 0 && target.count(u',') >= most) {
        const QStringList targets = target.split(u',', Qt::SkipEmptyParts);
        QPointer<TTomIRC> self(this);
        bool ok = true;
        for (qsizetype i = 0; i < targets.size(); i += most) {
            if (!sendMessage(verb, targets.mid(i, most).join(u','), text, echo))
                ok = false;
            if (!self)
                return false;
        }
        return ok;
    }
    const QString head = verb + u' ' + target + QStringLiteral(" :");
    qsizetype budget = IrcWire::kMaxContent - relayPrefixBytes() - IrcWire::WireSize(head, FOutputAnsi);
    // CTCP text (an action) is split inside: every piece is whole CTCP text
    // with its closing \001.
    QString open, body = text;
    if (text.startsWith(QChar(1))) {
        body = text.mid(1);
        if (body.endsWith(QChar(1)))
            body.chop(1);
        const qsizetype blank = body.indexOf(u' ');
        open = QChar(1) + (blank < 0 ? body : body.left(blank + 1));
        body = blank < 0 ? QString() : body.mid(blank + 1);
        budget -= IrcWire::WireSize(open, FOutputAnsi) + 1;
    }
    // At least one character per piece: rawSend cuts what a silly long
    // target leaves no room for.
    const QStringList pieces =
        body.isEmpty() ? QStringList{QString()} : IrcWire::SplitText(body, std::max<qsizetype>(budget, 4), FOutputAnsi);
    QPointer<TTomIRC> self(this);
    bool ok = true;
    for (const QString& piece : pieces) {
        const QString shown = open + piece; // as others will see it
        // Shown as it goes out (with echo-message the server shows it to
        // us then); a line to several targets shows in each one's window.
        LocalShow show;
        if (echo)
            show = {target.split(u',', Qt::SkipEmptyParts), shown};
        if (!rawSend(head + shown + (open.isEmpty() ? QString() : QString(QChar(1))), show))
            ok = false;
        if (!self)
            return false;
    }
    return ok;
}

bool TTomIRC::runCommand(const QString& part)
{
    ++FInterpreterRuns;
    const QString t = TrimControls(part);
    const QString cmd = FieldOf(t, u' ', 1).toUpper();
    const auto w = [&t](int n) { return FieldOf(t, u' ', n); };
    const auto rest = [&t](int n) { return TailAfter(t, u' ', n); };
    const auto sp = QStringLiteral(" ");
    QString out;
    LocalShow show; // what out shows in our own windows as it goes

    const auto it = commandTable().constFind(cmd);
    if (it == commandTable().constEnd()) {
        if (OnClientCmd) {
            OnClientCmd(*this, cmd, t, out);
        } else {
            paramError(QStringLiteral("Command not found :") + t);
            return true;
        }
    } else {
        switch (*it) {
        case cAdmin:
            out = QStringLiteral("ADMIN");
            break;
        case cAway:
            out = blank(rest(1)) ? QStringLiteral("AWAY") : QStringLiteral("AWAY :") + rest(1);
            break;
        case cConnect:
            out = QStringLiteral("CONNECT ") + w(2);
            break;
        case cCtcp: {
            const QString what = w(3).toUpper();
            if (!w(2).isEmpty() && !what.isEmpty() && QLatin1String(kCtcpCommands).contains(what))
                out = QStringLiteral("PRIVMSG ") + w(2) + QStringLiteral(" :\001") + rest(2).toUpper() + QChar(1);
            else
                paramError(QStringLiteral("Parameter-Error  Syntax: /CTCP Nick Command"));
            break;
        }
        case cDcc: {
            const QString kind = w(2).toUpper();
            if (kind == QLatin1String("CHAT") && OnDCCChat) {
                if (!w(3).isEmpty())
                    OnDCCChat(*this, true, w(3), QString(), QString());
                else
                    paramError(QStringLiteral("Parameter-Error  Syntax: /DCC CHAT Nick"));
            } else if (kind == QLatin1String("SEND") && OnDCCSend) {
                if (!w(3).isEmpty()) {
                    // A file whose path holds blanks is given in double quotes.
                    QString path = w(4), size = w(5);
                    const QString tail = rest(3);
                    if (tail.startsWith(u'"')) {
                        const qsizetype close = tail.indexOf(u'"', 1);
                        path = close > 0 ? tail.mid(1, close - 1) : tail.mid(1);
                        size = close > 0 ? FieldOf(tail.mid(close + 1).trimmed(), u' ', 1) : QString();
                    }
                    bool ok = false;
                    const qint64 n = size.toLongLong(&ok);
                    const QFileInfo file(path);
                    if ((!ok || n < 0) && !path.isEmpty() && file.isFile())
                        size = QString::number(file.size());
                    OnDCCSend(*this, true, w(3), QString(), QString(), path, size);
                } else {
                    paramError(QStringLiteral("Parameter-Error  Syntax: /DCC SEND Nick (File) (Filesize)"));
                }
            }
            break;
        }
        case cDns:
            out = QStringLiteral("DNS ") + rest(1);
            break;
        case cExpban:
            out = QStringLiteral("EXPBAN");
            break;
        case cHelp:
            out = QStringLiteral("HELP");
            break;
        case cInfo:
            out = QStringLiteral("INFO");
            break;
        case cImportMotd:
            out = QStringLiteral("IMPORTMOTD ") + w(2);
            break;
        case cInvite:
            if (!blank(rest(2)) && !blank(w(2)))
                out = QStringLiteral("INVITE ") + w(2) + sp + rest(2);
            else
                paramError(QStringLiteral("Parameter-Error  Syntax: /INVITE Nick #Channel"));
            break;
        case cIsBanned:
            if (!blank(w(3)) && !blank(w(2)))
                out = QStringLiteral("ISBANNED ") + w(2) + sp + w(3);
            else
                paramError(QStringLiteral("Parameter-Error  Syntax: /ISBANNED #Channel NICK"));
            break;
        case cIson:
            if (FAutoBuddyChk)
                paramError(QStringLiteral("/ISON has been disabled use /WHOIS NICK"));
            else
                out = QStringLiteral("ISON ") + rest(1);
            break;
        case cMsg:
            if (!blank(rest(2)) && !blank(w(2))) {
                // Echoed and sent piece by piece: what does not fit one
                // message goes on in the next, nothing is cut off.
                return sendMessage(QStringLiteral("PRIVMSG"), w(2), rest(2), true);
            } else {
                paramError(QStringLiteral("Parameter-Error  Syntax: /MSG #Channel/Nick message"));
            }
            break;
        case cJoin: {
            // Rooms longer than the server's names are left out (and said
            // so), with their keys; the others are joined.
            const QStringList rooms = w(2).split(u',');
            const QStringList keys = w(3).isEmpty() ? QStringList() : w(3).split(u',');
            QStringList keptRooms, keptKeys;
            for (qsizetype i = 0; i < rooms.size(); ++i) {
                if (!rooms[i].isEmpty() && !CheckRoomName(rooms[i]))
                    continue;
                keptRooms << rooms[i];
                if (i < keys.size())
                    keptKeys << keys[i];
            }
            if (keptRooms.size() == rooms.size())
                out = QStringLiteral("JOIN ") + rest(1);
            else if (!keptRooms.isEmpty())
                out = QStringLiteral("JOIN ") + keptRooms.join(u',') +
                      (keptKeys.isEmpty() ? QString() : u' ' + keptKeys.join(u','));
            break;
        }
        case cKick:
            if (!blank(w(3)) && !blank(w(2)))
                out = QStringLiteral("KICK ") + w(2) + sp + w(3) + QStringLiteral(" :") + rest(3);
            else
                paramError(QStringLiteral("Parameter-Error  Syntax: /KICK #Channel User comment"));
            break;
        case cKill:
            if (!blank(rest(2)) && !blank(w(2)))
                out = QStringLiteral("KILL ") + w(2) + QStringLiteral(" :") + rest(2);
            else
                paramError(QStringLiteral("Parameter-Error  Syntax: /KILL Nick reason"));
            break;
        case cKillBan:
            if (!blank(rest(2)) && !blank(w(2)))
                out = QStringLiteral("KILLBANN ") + w(2) + QStringLiteral(" :") + rest(2);
            else
                paramError(QStringLiteral("Parameter-Error  Syntax: /KILLBANN HostMask reason"));
            break;
        case cLinks:
            out = QStringLiteral("LINKS");
            break;
        case cList:
            out = TrimControls(QStringLiteral("LIST ") + rest(1));
            break;
        case cLusers:
            out = QStringLiteral("LUSERS");
            break;
        case cMode:
            // Missing words stay empty, so the blanks remain: servers have
            // always been sent this form.
            if (!blank(w(2)))
                out = QStringLiteral("MODE ") + w(2) + sp + w(3) + sp + w(4) + sp + w(5) + sp + w(6);
            else
                paramError(QStringLiteral(
                    "Parameter-Error  Syntax: /MODE #channel [+|-]|o|p|s|i|t|n|b|v [<limit>] [<user>] [<ban mask>]"));
            break;
        case cMotd:
            out = QStringLiteral("MOTD");
            break;
        case cNames:
            if (!blank(w(2)))
                out = QStringLiteral("NAMES ") + w(2);
            else
                paramError(QStringLiteral("Parameter-Error  Syntax: /NAMES #Channel"));
            break;
        case cNotice: {
            // The command as typed from "NOTICE" on; only the line end goes,
            // so the closing \001 of CTCP text stays in place. Text after a
            // colon goes out in as many notices as it needs.
            QString p = part;
            qsizetype a = 0;
            while (a < p.size() && p[a].unicode() <= 32)
                ++a;
            p.remove(0, a);
            while (p.endsWith(u'\r') || p.endsWith(u'\n'))
                p.chop(1);
            out = p.mid(1);
            const QString to = FieldOf(out, u' ', 2), text = TailAfter(out, u' ', 2);
            if (!blank(to) && text.startsWith(u':') && text.size() > 1)
                return sendMessage(FieldOf(out, u' ', 1), to, text.mid(1), false);
            break;
        }
        case cNick:
            // Only a request: the nick changes when the server confirms it.
            if (!blank(w(2)) && !nameFits(w(2), FSupport.NickLen())) {
                // The server would refuse it, or worse cut it to a nick we
                // did not choose.
                if (OnLimit)
                    OnLimit(*this, lk_NickLen, w(2), FSupport.NickLen());
            } else if (!blank(w(2))) {
                out = QStringLiteral("NICK ") + w(2);
            } else {
                paramError(QStringLiteral("Parameter-Error  Syntax: /NICK nickname"));
            }
            break;
        case cPart:
            if (!blank(w(2)))
                out = QStringLiteral("PART ") + w(2);
            else
                paramError(QStringLiteral("Parameter-Error  Syntax: /PART #Channel"));
            break;
        case cOper:
            if (!blank(rest(2)) && !blank(w(2)))
                out = QStringLiteral("OPER ") + w(2) + QStringLiteral(" :") + rest(2);
            else
                paramError(QStringLiteral("Parameter-Error  Syntax: /OPER uid password"));
            break;
        case cRehash:
            if (!blank(w(2)))
                out = QStringLiteral("REHASH ") + w(2);
            else
                paramError(QStringLiteral("Parameter-Error  Syntax: /REHASH filename"));
            break;
        case cRfc:
            out = rest(1);
            break;
        case cServer:
            out = QStringLiteral("SERVER ") + w(2);
            break;
        case cStats:
            if (!blank(w(2)))
                out = QStringLiteral("STATS ") + w(2);
            else
                paramError(QStringLiteral("Parameter-Error  Syntax: /STATS x"));
            break;
        case cSound:
            if (!blank(w(2))) {
                QString f = rest(2);
                f = f.mid(std::max(f.lastIndexOf(u'/'), f.lastIndexOf(u'\\')) + 1);
                show = {QStringList{w(2)}, QStringLiteral("\001SOUND ") + f};
                out = QStringLiteral("PRIVMSG ") + w(2) + QStringLiteral(" :\001SOUND ") + f + QChar(1);
            } else {
                paramError(QStringLiteral("Parameter-Error  Syntax: /SOUND #Channel/Nick Soundfile"));
            }
            break;
        case cSquit:
            if (!blank(rest(2)) && !blank(w(2)))
                out = QStringLiteral("SQUIT ") + w(2) + QStringLiteral(" :") + rest(2);
            else
                paramError(QStringLiteral("Parameter-Error  Syntax: /SQUIT servername cmnt"));
            break;
        case cSummon:
            out = QStringLiteral("SUMMON ") + w(2);
            break;
        case cTime:
            out = QStringLiteral("TIME");
            break;
        case cTopic:
            out = rest(2).isEmpty() ? QStringLiteral("TOPIC ") + w(2)
                                    : QStringLiteral("TOPIC ") + w(2) + QStringLiteral(" :") + FitTopic(w(2), rest(2));
            break;
        case cUnban:
            if (!blank(w(3)) && !blank(w(2)))
                out = QStringLiteral("UNBAN ") + w(2) + sp + w(3) + QStringLiteral(" :") + rest(3);
            else
                paramError(QStringLiteral("Parameter-Error  Syntax: /UNBAN #Channel Mask"));
            break;
        case cUsers:
            out = QStringLiteral("USERS ") + w(2);
            break;
        case cVersion:
            out = QStringLiteral("VERSION");
            break;
        case cWallops:
            if (!blank(rest(1)))
                out = QStringLiteral("WALLOPS :") + rest(1);
            else
                paramError(QStringLiteral("Parameter-Error  Syntax: /WALLOPS message"));
            break;
        case cWall:
            if (!blank(rest(1)))
                out = QStringLiteral("WALL :") + rest(1);
            else
                paramError(QStringLiteral("Parameter-Error  Syntax: /WALL message"));
            break;
        case cWho:
            out = QStringLiteral("WHO ") + w(2);
            break;
        case cWhois:
            out = QStringLiteral("WHOIS ") + w(2);
            break;
        case cWhowas:
            out = QStringLiteral("WHOWAS ") + w(2);
            break;
        case cQuery:
            if (!blank(w(2))) {
                // Here the line was expanded already, and counted: a typed
                // query line goes straight to openQuery from Execute.
                return openQuery(w(2), rest(2), false);
            } else {
                paramError(QStringLiteral("Parameter-Error  Syntax: /QUERY #Channel/Nick message"));
            }
            break;
        case cQuit:
            out = QStringLiteral("QUIT :") + rest(1);
            break;
        }
    }
    if (out.isEmpty())
        return true;
    if (out == QLatin1String("X")) {
        paramError(QStringLiteral("Command not found :") + t);
        return true;
    }
    return rawSend(out, show);
}
