// Received lines: the split into prefix, command, target and rest, and what
// each server line does to events, member lists, room data and the wire,
// replayed from recorded transcripts without a socket.
#include "config/diag.h"
#include "ircfakes.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <functional>
#include <map>
#include <optional>

namespace {

// One input line and the four strings OnIRCMessage must report for it, with an empty string where
// a part is absent.
struct ParseCase {
    const char* line;
    const char* prefix;
    const char* command;
    const char* target;
    const char* rest;
};

TEST(IrcParse, EventsCarryTheClassicSplitOfRfcParsedLines)
{
    // The event's prefix, command, target and rest come from the parsed
    // message: the target is the first parameter as it stood, the rest what
    // follows it (or the target again). A line without prefix has none, and
    // several blanks separate like one.
    const ParseCase cases[] = {
        {":nick!u@h PRIVMSG #room :hello world", "nick!u@h", "PRIVMSG", "#room", ":hello world"},
        {"PING :irc.example", "", "PING", ":irc.example", ":irc.example"},
        {":srv 001 me :Welcome to IRC", "srv", "001", "me", ":Welcome to IRC"},
        // One parameter: the rest is that parameter again.
        {":a!b@c JOIN :#room", "a!b@c", "JOIN", ":#room", ":#room"},
        {":a!b@c QUIT :bye now", "a!b@c", "QUIT", ":bye now", ":bye now"},
        {":a privmsg #r :hi", "a", "PRIVMSG", "#r", ":hi"},
        // Runs of blanks separate once; leading and trailing controls go.
        {"\t :x  privmsg  #r  :hi \001 ", "x", "PRIVMSG", "#r", ":hi"},
        // BEL cuts target and rest.
        {":a PRIVMSG #r\007x :hi\007there", "a", "PRIVMSG", "#r", ":hi"},
        {"::double 200 x", ":double", "200", "x", "x"},
        {"@time=2024-01-01T00:00:00.000Z :a!b@c PRIVMSG #r :tagged", "a!b@c", "PRIVMSG", "#r", ":tagged"},
    };
    // A fresh session for each line. The target keeps a leading colon when the parameter had one,
    // as in the PING and JOIN rows, and with a single parameter the rest repeats it.
    for (const ParseCase& c : cases) {
        OfflineSession s;
        QStringList got;
        // Each event appends its four parts in order, so a line that produced two events would
        // give eight entries and fail the comparison.
        s.irc.OnIRCMessage = [&](TTomIRC&, const QString& p, const QString& cmd, const QString& t, const QString& r) {
            got << p << cmd << t << r;
        };
        s.feed(QString::fromUtf8(c.line));
        EXPECT_EQ(got, (QStringList{QString::fromUtf8(c.prefix), QString::fromUtf8(c.command),
                                    QString::fromUtf8(c.target), QString::fromUtf8(c.rest)}))
            << c.line;
    }
    // A line of nothing (or of blanks) is no message: no event.
    OfflineSession s;
    int events = 0;
    s.irc.OnIRCMessage = [&](TTomIRC&, const QString&, const QString&, const QString&, const QString&) { ++events; };
    s.feed(QString());
    s.feed(QStringLiteral("  \t "));
    // A line of tags alone has no command, so it gives no event either.
    s.feed(QStringLiteral("@only=tags"));
    EXPECT_EQ(events, 0);
}

// The recorded state of the test rooms after a case.
struct Env {
    OfflineSession s;
    // room holds alice, op with @, voice with + and me; other holds alice and bob.
    std::unique_ptr<OfflineSession::Room> room, other;
    // alice is the open query; extra is set only by cases whose setup opens another query.
    std::unique_ptr<OfflineSession::Priv> alice, extra;
    Env()
    {
        room = s.addRoom(QStringLiteral("#room"), {"alice", "@op", "+voice", "me"});
        other = s.addRoom(QStringLiteral("#other"), {"alice", "bob"});
        alice = s.addPriv(QStringLiteral("alice"));
    }
    // One text for both rooms: the name, the sorted members in brackets, then topic, founder and
    // modes, with rooms joined by "; ". A room whose pointer was reset is skipped. kInitialState
    // is its value for a fresh Env.
    QString state() const
    {
        QStringList out;
        for (const auto* r : {room.get(), other.get()}) {
            if (!r)
                continue;
            QStringList items = r->list.Items();
            // Sorted, so the text does not depend on list order; normalized() sorts the expected
            // text the same way.
            items.sort();
            out << r->chat->NickorRoomName() + u'[' + items.join(u',') + QStringLiteral("] T=") + r->chat->Topic() +
                       QStringLiteral(" F=") + r->chat->Founder() + QStringLiteral(" M=") + r->chat->Modes();
        }
        return out.join(QStringLiteral("; "));
    }
};

// The member lists of a state text in sorted order, so expectations can be
// written in any order.
QString normalized(const QString& state)
{
    // Copies the text and sorts each bracketed list. Example: "#r[b,a] T=" becomes "#r[a,b] T=";
    // text outside the brackets is kept as it is.
    QString out;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype open = state.indexOf(u'[', pos);
        if (open < 0)
            break;
        const qsizetype close = state.indexOf(u']', open);
        // SkipEmptyParts keeps an empty list "[]" empty instead of holding one empty name.
        QStringList items = state.mid(open + 1, close - open - 1).split(u',', Qt::SkipEmptyParts);
        items.sort();
        out += state.mid(pos, open + 1 - pos) + items.join(u',') + u']';
        pos = close + 1;
    }
    return out + state.mid(pos);
}

// What state() gives for a fresh Env; it is also the expectation for every row that sets no state.
const QString kInitialState = QStringLiteral("#room[alice,+voice,@op,me] T= F= M=; #other[alice,bob] T= F= M=");

// One row: lines fed in order, the event log and sent lines they must give, the expected state
// (kInitialState when nullopt), and a setup run on the Env before the lines.
struct DispatchCase {
    const char* name;
    QStringList lines;
    QStringList events;
    QStringList sent;
    std::optional<QString> state = std::nullopt; // unchanged when not given
    std::function<void(Env&)> setup = nullptr;
};

// A short form for the expected state texts in the table.
QString S(const char* s)
{
    return QString::fromUtf8(s);
}

TEST(IrcDispatch, RecordedServerLines)
{
    // Announces five member prefixes and four groups of room modes, then clears the log so that
    // the 005 line's own event is not part of the row's expectation.
    const auto announcePrefixes = [](Env& e) {
        e.s.feed(QStringLiteral(":srv 005 me PREFIX=(qaohv)~&@%+ CHANMODES=beI,k,l,imnst :are supported"));
        e.s.log.clear();
    };
    // Each row is checked on its own Env; sent holds the lines as the session wrote them, and the
    // event strings give a handler's name and its arguments joined by |.
    const DispatchCase cases[] = {
        {"ping is answered with the token", {"PING :irc.example"}, {}, {"PONG irc.example"}},
        {"ping token without colon", {"PING irc.example"}, {}, {"PONG irc.example"}},
        {"room message", {":bob!u@h PRIVMSG #room :hello there"}, {"View(#room|<bob> hello there)"}, {}},
        {"room name without regard to case", {":bob!u@h PRIVMSG #ROOM :hi"}, {"View(#room|<bob> hi)"}, {}},
        {"message for a room we are not in is dropped", {":bob!u@h PRIVMSG #nowhere :hi"}, {}, {}},
        {"action shows the bold nick",
         {":bob!u@h PRIVMSG #room :\001ACTION waves\001"},
         {"View(#room|<bob> \002bob\002 waves)"},
         {}},
        {"action in any case",
         {":bob!u@h PRIVMSG #room :\001action waves\001", ":alice!u@h PRIVMSG me :\001Action nods"},
         {"View(#room|<bob> \002bob\002 waves)", "OnIncommingMessage(alice|\002alice\002 nods)",
          "View(alice|<alice> \002alice\002 nods)"},
         {}},
        {"sound names that are no plain file names are not played",
         {":bob!u@h PRIVMSG #room :\001SOUND ../../etc/x.wav", ":bob!u@h PRIVMSG #room :\001SOUND C:x.wav",
          ":bob!u@h PRIVMSG #room :\001SOUND ..", ":bob!u@h PRIVMSG #room :\001SOUND a\002b.wav",
          ":bob!u@h PRIVMSG #room :\001SOUND x..wav", ":bob!u@h PRIVMSG #room :\001SOUND"},
         {"View(#room|<bob> \002\003"
          "8,2SOUND\003"
          "2,0 ../../etc/x.wav)",
          "View(#room|<bob> \002\003"
          "8,2SOUND\003"
          "2,0 C:x.wav)",
          "View(#room|<bob> \002\003"
          "8,2SOUND\003"
          "2,0 ..)",
          "View(#room|<bob> \002\003"
          "8,2SOUND\003"
          "2,0 a\002b.wav)",
          "View(#room|<bob> \002\003"
          "8,2SOUND\003"
          "2,0 x..wav)",
          "View(#room|<bob> \002\003"
          "8,2SOUND\003"
          "2,0)"},
         {}},
        {"sound request",
         {":bob!u@h PRIVMSG #room :\001SOUND ding.wav\001"},
         {"OnSound(ding.wav)", "View(#room|<bob> \002\003"
                               "8,2SOUND\003"
                               "2,0 ding.wav)"},
         {}},
        {"private message to an open query",
         {":alice!u@h PRIVMSG me :hi you"},
         {"OnIncommingMessage(alice|hi you)", "View(alice|<alice> hi you)"},
         {}},
        {"private message asks for a new window",
         {":carol!u@h PRIVMSG me :psst"},
         {"OnNewPrivWindow(carol|carol!u@h|psst|0)"},
         {}},
        {"ignored nick",
         {":BOB!u@h PRIVMSG #room :spam", ":bob!u@h PRIVMSG me :spam"},
         {},
         {},
         std::nullopt,
         [](Env& e) { e.s.irc.setIgnoreLst({"bob"}); }},
        {"ctcp version is answered",
         {":bob!u@h PRIVMSG me :\001VERSION\001"},
         {"OnSystemMessage(irc.test/bob!u@h|VERSION|VERSION|1)"},
         {"NOTICE bob :\001VERSION Talvo 3.2\001"},
         std::nullopt,
         [](Env& e) { e.s.irc.setVersionResult(QStringLiteral("Talvo 3.2")); }},
        {"ctcp version without its closing byte",
         {":bob!u@h PRIVMSG me :\001version"},
         {"OnSystemMessage(irc.test/bob!u@h|VERSION|version|1)"},
         {"NOTICE bob :\001VERSION Talvo 3.2\001"},
         std::nullopt,
         [](Env& e) { e.s.irc.setVersionResult(QStringLiteral("Talvo 3.2")); }},
        {"ctcp from oneself is ignored",
         {":me!u@h PRIVMSG me :\001VERSION\001"},
         {},
         {},
         std::nullopt,
         [](Env& e) { e.s.irc.setVersionResult(QStringLiteral("x")); }},
        {"ctcp ping returns the time stamp",
         {":bob!u@h PRIVMSG me :\001PING 1234567\001"},
         {"OnSystemMessage(irc.test/bob!u@h|PING|PING 1234567|1)"},
         {"NOTICE bob :\001PING 1234567\001"}},
        {"ctcp replies by their texts",
         {":bob!u@h PRIVMSG me :\001USERINFO", ":bob!u@h PRIVMSG me :\001FINGER",
          ":bob!u@h PRIVMSG me :\001CLIENTINFO"},
         {"OnSystemMessage(irc.test/bob!u@h|USERINFO|USERINFO|1)", "OnSystemMessage(irc.test/bob!u@h|FINGER|FINGER|1)",
          "OnSystemMessage(irc.test/bob!u@h|CLIENTINFO|CLIENTINFO|1)"},
         {"NOTICE bob :\001USERINFO Me Myself\001", "NOTICE bob :\001FINGER me (me@example.org)\001",
          "NOTICE bob :\001CLIENTINFO Talvo IRC Client\001"},
         std::nullopt,
         [](Env& e) {
             // Every reply text is set so that each CTCP kind has an answer; the version text goes
             // unused by the three requests of this row.
             e.s.irc.setVersionResult(QStringLiteral("V 1"));
             e.s.irc.setUserInfoResult(QStringLiteral("Me Myself"));
             e.s.irc.setFingerResult(QStringLiteral("me (me@example.org)"));
             e.s.irc.setClientInfoResult(QStringLiteral("Talvo IRC Client"));
         }},
        {"ctcp clientinfoversion",
         {":bob!u@h PRIVMSG me :\001CLIENTINFOVERSION"},
         {"OnSystemMessage(irc.test/bob!u@h|CLIENTINFOVERSION|CLIENTINFOVERSION|1)"},
         {"NOTICE bob :\001CLIENTINFOVERSION V 1\001"},
         std::nullopt,
         [](Env& e) {
             // CLIENTINFOVERSION is answered with the version text V 1, not with the client-info
             // text.
             e.s.irc.setVersionResult(QStringLiteral("V 1"));
             e.s.irc.setUserInfoResult(QStringLiteral("Me Myself"));
             e.s.irc.setFingerResult(QStringLiteral("me (me@example.org)"));
             e.s.irc.setClientInfoResult(QStringLiteral("Talvo IRC Client"));
         }},
        {"ctcp with an empty reply text is not answered",
         {":bob!u@h PRIVMSG me :\001VERSION", ":bob!u@h PRIVMSG me :\001FINGER"},
         {"OnSystemMessage(irc.test/bob!u@h|VERSION|VERSION|1)", "OnSystemMessage(irc.test/bob!u@h|FINGER|FINGER|1)"},
         {}},
        {"ctcp disabled",
         {":bob!u@h PRIVMSG me :\001PING 1"},
         {"OnSystemMessage(irc.test/bob!u@h|PING|PING 1|1)"},
         {},
         std::nullopt,
         [](Env& e) { e.s.irc.setDisableCTCP(true); }},
        {"dcc chat offer",
         {":bob!u@h PRIVMSG me :\001DCC CHAT chat 2130706433 5000\001"},
         {"OnSystemMessage(irc.test/bob!u@h|DCC|DCC CHAT chat 2130706433 5000|1)", "OnDCCChat(0|bob|2130706433|5000)"},
         {}},
        {"dcc send offer keeps the name's case",
         {":bob!u@h PRIVMSG me :\001DCC SEND Photo.JPG 3232235777 1024 500\001"},
         {"OnSystemMessage(irc.test/bob!u@h|DCC|DCC SEND Photo.JPG 3232235777 1024 500|1)",
          "OnDCCSend(0|bob|3232235777|1024|Photo.JPG|500)"},
         {}},
        {"passive dcc send offer with its token",
         {":bob!u@h PRIVMSG me :\001DCC SEND file.txt 3232235777 0 500 77\001",
          ":bob!u@h PRIVMSG me :\001DCC SEND my file.txt 3232235777 0 500 78"},
         {"OnSystemMessage(irc.test/bob!u@h|DCC|DCC SEND file.txt 3232235777 0 500 77|1)",
          "OnDCCSend(0|bob|3232235777|0|file.txt|500) token 77",
          "OnSystemMessage(irc.test/bob!u@h|DCC|DCC SEND my file.txt 3232235777 0 500 78|1)",
          "OnDCCSend(0|bob|3232235777|0|my file.txt|500) token 78"},
         {},
         std::nullopt,
         [](Env& e) {
             // The pointers are copied into the handler, and the token is read inside it, while
             // the offer is being reported, so each offer's log line carries its own token.
             TTomIRC* irc = &e.s.irc;
             QStringList* log = &e.s.log;
             e.s.irc.OnDCCSend = [irc, log](TTomIRC&, bool self, const QString& n, const QString& a, const QString& p,
                                            const QString& f, const QString& size) {
                 *log << Ev("OnDCCSend", {B(self), n, a, p, f, size}) + QStringLiteral(" token ") +
                             irc->LastDCCOfferToken();
             };
         }},
        {"dcc resume and accept name the file, port and position",
         {":bob!u@h PRIVMSG me :\001DCC RESUME file.txt 5000 1024\001",
          ":bob!u@h PRIVMSG me :\001DCC ACCEPT \"my file.txt\" 5000 77\001",
          ":bob!u@h PRIVMSG me :\001DCC RESUME 5000 1\001"},
         {"OnSystemMessage(irc.test/bob!u@h|DCC|DCC RESUME file.txt 5000 1024|1)",
          "OnDCCResume(bob|RESUME|file.txt|5000|1024)",
          "OnSystemMessage(irc.test/bob!u@h|DCC|DCC ACCEPT \"my file.txt\" 5000 77|1)",
          "OnDCCResume(bob|ACCEPT|my file.txt|5000|77)", "OnSystemMessage(irc.test/bob!u@h|DCC|DCC RESUME 5000 1|1)"},
         {}},
        {"dcc send offer with a blank in the name",
         {":bob!u@h PRIVMSG me :\001DCC SEND my file.txt 3232235777 1024 500"},
         {"OnSystemMessage(irc.test/bob!u@h|DCC|DCC SEND my file.txt 3232235777 1024 500|1)",
          "OnDCCSend(0|bob|3232235777|1024|my file.txt|500)"},
         {}},
        {"dcc send offer with a quoted name",
         {":bob!u@h PRIVMSG me :\001DCC SEND \"my  file.txt\" 3232235777 1024 500\001"},
         {"OnSystemMessage(irc.test/bob!u@h|DCC|DCC SEND \"my  file.txt\" 3232235777 1024 500|1)",
          "OnDCCSend(0|bob|3232235777|1024|my  file.txt|500)"},
         {}},
        {"dcc send offer cannot name a path",
         {":bob!u@h PRIVMSG me :\001DCC SEND ../../etc/passwd 1 2 3", ":bob!u@h PRIVMSG me :\001DCC SEND .. 1 2 3",
          ":bob!u@h PRIVMSG me :\001DCC SEND 1 2 3"},
         {"OnSystemMessage(irc.test/bob!u@h|DCC|DCC SEND ../../etc/passwd 1 2 3|1)", "OnDCCSend(0|bob|1|2|passwd|3)",
          "OnSystemMessage(irc.test/bob!u@h|DCC|DCC SEND .. 1 2 3|1)",
          "OnSystemMessage(irc.test/bob!u@h|DCC|DCC SEND 1 2 3|1)"},
         {}},
        {"dcc disabled",
         {":bob!u@h PRIVMSG me :\001DCC CHAT chat 1 2"},
         {"OnSystemMessage(irc.test/bob!u@h|DCC|DCC CHAT chat 1 2|1)"},
         {},
         std::nullopt,
         [](Env& e) { e.s.irc.setDisableDCC(true); }},
        {"error numerics",
         {":srv 401 me bob :No such nick", ":srv 404 me #room :Cannot send to channel", ":srv 405 me #a :Too many",
          ":srv 432 me b@d :Erroneous", ":srv 433 me me :in use", ":srv 471 me #a :full", ":srv 473 me #a :invite",
          ":srv 474 me #a :banned", ":srv 475 me #a :key", ":srv 482 me #room :not op"},
         {"OnNickNotOnline(bob|)", "OnSystemMessage(srv||#room :Cannot send to channel|2)",
          "OnCannotJoin(#a|ERR_TOOMANYCHANNELS)", "OnNickError(b@d|)", "OnNickError(me|)",
          "OnCannotJoin(#a|ERR_CHANNELISFULL)", "OnCannotJoin(#a|ERR_INVITEONLYCHAN)",
          "OnCannotJoin(#a|ERR_BANNEDFROMCHAN)", "OnCannotJoin(#a|ERR_BADCHANNELKEY)",
          "OnSystemMessage(srv||#room :not op|2)"},
         {}},
        {"numerics 400 and 510 are no errors",
         {":srv 400 me :odd", ":srv 510 me :odd"},
         {"OnSystemMessage(srv||odd|0)", "OnSystemMessage(srv||odd|0)"},
         {}},
        {"an error numeric without handler is dropped",
         {":srv 401 me bob :No such nick"},
         {},
         {},
         std::nullopt,
         [](Env& e) { e.s.irc.OnNickNotOnline = nullptr; }},
        {"someone joins",
         {":carol!u@h JOIN :#room"},
         {"OnUserChange(#room|#room|carol!u@h|||0)"},
         {},
         S("#room[alice,carol,+voice,@op,me] T= F= M=; #other[alice,bob] T= F= M=")},
        {"we join", {":me!u@h JOIN :#new"}, {"OnRoomJoin(#new|)"}, {}},
        {"someone parts",
         {":alice!u@h PART #room :bye"},
         {"OnUserChange(#room|#room|alice!u@h|||1)"},
         {},
         S("#room[+voice,@op,me] T= F= M=; #other[alice,bob] T= F= M=")},
        {"operator parts",
         {":OP!u@h PART #room"},
         {"OnUserChange(#room|#room|OP!u@h|||1)"},
         {},
         S("#room[alice,+voice,me] T= F= M=; #other[alice,bob] T= F= M=")},
        {"we part", {":me!u@h PART #room"}, {"OnPartRoom(#room)", "OnRoomPart(#room|)"}, {}},
        {"kick",
         {":op!u@h KICK #room alice :behave"},
         {"OnUserChange(#room|#room|alice|op!u@h|behave|4)"},
         {},
         S("#room[+voice,@op,me] T= F= M=; #other[alice,bob] T= F= M=")},
        {"we are kicked",
         {":op!u@h KICK #room me :out"},
         {"OnUserChange(#room|#room|me|op!u@h|out|4)"},
         {},
         S("#room[alice,+voice,@op] T= F= M=; #other[alice,bob] T= F= M=")},
        {"quit with a one-word reason",
         {":alice!u@h QUIT :bye"},
         {"OnUserChange(#room||alice!u@h||bye|5)", "OnUserChange(#other||alice!u@h||bye|5)", "onNickQuit(alice)"},
         {},
         S("#room[+voice,@op,me] T= F= M=; #other[bob] T= F= M=")},
        {"quit reason with blanks and colons",
         {":bob!u@h QUIT :Quit: gone  home"},
         {"OnUserChange(#other||bob!u@h||Quit: gone  home|5)"},
         {},
         S("#room[alice,+voice,@op,me] T= F= M=; #other[alice] T= F= M=")},
        {"a nick change reaches a query opened in another case",
         {":bob!u@h NICK :robert"},
         {"OnUserChange(#other||bob!u@h|robert||6)", "onNickChanged(BOB|robert)"},
         {},
         S("#room[alice,+voice,@op,me] T= F= M=; #other[alice,robert] T= F= M="),
         [](Env& e) { e.extra = e.s.addPriv(QStringLiteral("BOB")); }},
        {"a quit reaches a query opened in another case",
         {":bob!u@h QUIT :bye"},
         {"OnUserChange(#other||bob!u@h||bye|5)", "onNickQuit(BOB)"},
         {},
         S("#room[alice,+voice,@op,me] T= F= M=; #other[alice] T= F= M="),
         [](Env& e) { e.extra = e.s.addPriv(QStringLiteral("BOB")); }},
        {"nicks compare by the server's case mapping",
         {":{Carl}!u@h QUIT :bye", ":srv 005 me CASEMAPPING=ascii :are supported", ":{carl}!u@h QUIT :bye"},
         {"onNickQuit([carl])", "OnSystemMessage(srv||CASEMAPPING=ascii :are supported|0)"},
         {},
         std::nullopt,
         [](Env& e) { e.extra = e.s.addPriv(QStringLiteral("[carl]")); }},
        {"nick change of an operator",
         {":op!u@h NICK :newop"},
         {"OnUserChange(#room||op!u@h|newop||6)"},
         {},
         S("#room[alice,+voice,@newop,me] T= F= M=; #other[alice,bob] T= F= M=")},
        {"nick change renames in every room and the query",
         {":alice!u@h NICK :alicia"},
         {"OnUserChange(#room||alice!u@h|alicia||6)", "OnUserChange(#other||alice!u@h|alicia||6)",
          "onNickChanged(alice|alicia)"},
         {},
         S("#room[alicia,+voice,@op,me] T= F= M=; #other[alicia,bob] T= F= M=")},
        {"topic change",
         {":op!u@h TOPIC #room :tea time: now"},
         {"OnInfoChange(#room)"},
         {},
         S("#room[alice,+voice,@op,me] T=tea time: now F= M=; #other[alice,bob] T= F= M=")},
        {"invite", {":bob!u@h INVITE me :#secret"}, {"OnGetInvite(bob!u@h|#secret)"}, {}},
        {"invite ignored",
         {":bob!u@h INVITE me :#secret"},
         {},
         {},
         std::nullopt,
         [](Env& e) { e.s.irc.setIgnoreInvite(true); }},
        {"welcome joins and polls buddies",
         {":srv 001 me :Welcome"},
         {"OnIRCConnected(srv)"},
         {"JOIN #a,#b", "ISON Alice bob "},
         std::nullopt,
         [](Env& e) {
             // After 001 the client sends JOIN with the list as it was set, and ISON with the
             // buddy names, where the part from \005 on is dropped and the line ends in a blank.
             e.s.irc.setJoinOnConnect(QStringLiteral("#a,#b"));
             e.s.irc.setAutoBuddyChk(true);
             e.s.irc.setBuddyLst({"Alice\005x", "bob"});
         }},
        {"welcome without buddy check",
         {":srv 001 me :Welcome"},
         {"OnIRCConnected(srv)"},
         {},
         std::nullopt,
         [](Env& e) { e.s.irc.setBuddyLst({"bob"}); }},
        {"user mode", {":srv 221 me +iw"}, {"OnUserModeResult(me|+iw)"}, {}},
        {"away reply", {":srv 301 me bob :gone fishing"}, {"OnUserIsAway(bob|gone fishing)"}, {}},
        {"ison: online, offline, no change, empty",
         {":srv 303 me :alice bob", ":srv 303 me :alice", ":srv 303 me :alice", ":srv 303 me :"},
         {"OnBuddyEvent(alice,bob|1)", "OnIsOnResult(srv|alice bob)", "OnBuddyEvent(alice|2)",
          "OnIsOnResult(srv|alice)", "OnBuddyEvent(alice|0)", "OnIsOnResult(srv|alice)", "OnBuddyEvent(|3)",
          "OnIsOnResult(srv|)"},
         {},
         std::nullopt,
         [](Env& e) {
             // The first field of each buddy event is the buddies online after that answer, in the
             // server's spelling; the second differs between a first arrival, someone leaving, no
             // change and an empty answer.
             e.s.irc.setBuddyLst({"alice", "Bob"});
         }},
        // Names nobody polled for are no buddies, however many a server sends.
        {"ison answer naming strangers",
         {":srv 303 me :mallory Alice eve ALICE", ":srv 303 me :eve"},
         {"OnBuddyEvent(Alice|1)", "OnIsOnResult(srv|mallory Alice eve ALICE)", "OnBuddyEvent(|3)",
          "OnIsOnResult(srv|eve)"},
         {},
         std::nullopt,
         [](Env& e) {
             // Only polled names count: of four names one buddy matches, and is listed once in the
             // server's spelling although it appears twice in another case.
             e.s.irc.setBuddyLst({"alice", "Bob"});
         }},
        {"ison answer without colon is ignored", {":srv 303 me"}, {}, {}},
        {"away and back", {":srv 306 me :away", ":srv 305 me :back"}, {"OnIamAway()", "OnIamBack()"}, {}},
        {"room list",
         {":srv 321 me Channel :Users Name", ":srv 322 me #room 5 :Topic: here", ":srv 323 me :End of LIST"},
         {"OnRoomListStart()", "OnRoomList(#room|5|Topic: here|0)", "OnRoomListEnd()"},
         {}},
        {"room modes",
         {":srv 324 me #room +kl key 10"},
         {"OnRoomModeResult(me|#room +kl key 10)", "OnInfoChange(#room)"},
         {},
         S("#room[alice,+voice,@op,me] T= F= M=+kl key 10; #other[alice,bob] T= F= M=")},
        {"topic and its setter on joining",
         {":srv 332 me #room :Welcome: all", ":srv 333 me #room op!u@h 1700000000"},
         {"OnInfoChange(#room)", "OnInfoChange(#room)"},
         {},
         S("#room[alice,+voice,@op,me] T=Welcome: all F=op!u@h M=; #other[alice,bob] T= F= M=")},
        {"who reply",
         {":srv 352 me #room ~bob host srv bob G*@ :3 Bob the Builder"},
         {"OnWhoResult(#room|~bob|host|srv|bob|1|1|1|0|3|Bob the Builder)"},
         {}},
        {"who reply answers a full-name query once",
         {":srv 352 me #room ~bob host srv bob H+ :0 Bob", ":srv 352 me #room ~bob host srv bob H+ :0 Bob"},
         {"OnFullName(#other|bob|~bob|host)", "OnWhoResult(#room|~bob|host|srv|bob|0|0|0|1|0|Bob)"},
         {"WHO bob"},
         std::nullopt,
         [](Env& e) { e.other->chat->RequestFullName(QStringLiteral("bob")); }},
        {"end of who", {":srv 315 me bob :End of WHO list"}, {"OnWhoResultEnd(bob)"}, {}},
        {"names fill the member list",
         {":srv 353 me = #room :alice @op newbie  +v2", ":srv 366 me #room :End of NAMES list"},
         {"OnRoomUserList(#room|alice @op newbie  +v2)", "OnInfoChange(#room)"},
         {},
         S("#room[alice,+v2,+voice,newbie,@op,me] T= F= M=; #other[alice,bob] T= F= M=")},
        {"names of an unknown room", {":srv 353 me = #x :a b"}, {"OnRoomUserList(#x|a b)"}, {}},
        {"ban list without handler",
         {":srv 367 me #room *!*@bad op 1700", ":srv 368 me #room :End of ban list"},
         {"OnSystemMessage(srv||#room *!*@bad op 1700|0)", "OnSystemMessage(srv||#room :End of ban list|0)"},
         {}},
        {"ban list with handler",
         {":srv 367 me #room *!*@bad op 1700", ":srv 368 me #room :End of ban list"},
         {"Ban(#room|*!*@bad)", "BanEnd(#room|)"},
         {},
         std::nullopt,
         [](Env& e) {
             // With these handlers on the room's chat, the ban lines go to them instead of to the
             // general system message.
             QStringList* log = &e.s.log;
             e.room->chat->OnRoomBanList = [log](TTomIRC&, const QString& r, const QString& m) {
                 *log << Ev("Ban", {r, m});
             };
             e.room->chat->OnBanListEnd = [log](TTomIRC&, const QString& r, const QString& m) {
                 *log << Ev("BanEnd", {r, m});
             };
         }},
        {"users list",
         {":srv 392 me :UserID Terminal Host", ":srv 393 me :alice   tty1  host", ":srv 394 me :End of users"},
         {"OnUserlistStart()", "OnUserListline(alice|tty1|host)", "OnUserlistEnd()"},
         {}},
        {"op given",
         {":op!u@h MODE #room +o alice"},
         {"OnUserChange(#room|#room|alice|op!u@h||2)"},
         {},
         S("#room[@alice,+voice,@op,me] T= F= M=; #other[alice,bob] T= F= M=")},
        {"voice on an operator keeps the op mark",
         {":op!u@h MODE #room +v op"},
         {"OnUserChange(#room|#room|op|op!u@h||7)"},
         {}},
        {"an operator with voice who loses op keeps voice",
         {":op!u@h MODE #room +v op", ":op!u@h MODE #room -o op"},
         {"OnUserChange(#room|#room|op|op!u@h||7)", "OnUserChange(#room|#room|op|op!u@h||3)"},
         {},
         S("#room[alice,+op,+voice,me] T= F= M=; #other[alice,bob] T= F= M=")},
        {"several modes in one line",
         {":op!u@h MODE #room +ov alice voice"},
         {"OnUserChange(#room|#room|alice|op!u@h||2)", "OnUserChange(#room|#room|voice|op!u@h||7)"},
         {},
         S("#room[@alice,+voice,@op,me] T= F= M=; #other[alice,bob] T= F= M=")},
        {"taking and giving in one line",
         {":op!u@h MODE #room -o+v op op"},
         {"OnUserChange(#room|#room|op|op!u@h||3)", "OnUserChange(#room|#room|op|op!u@h||7)"},
         {},
         S("#room[alice,+op,+voice,me] T= F= M=; #other[alice,bob] T= F= M=")},
        {"member modes among room modes, arguments taken in turn",
         {":op!u@h MODE #room +kov secret alice :voice"},
         {"OnUserChange(#room|#room|alice|op!u@h||2)", "OnUserChange(#room|#room|voice|op!u@h||7)"},
         {"MODE #room"},
         S("#room[@alice,+voice,@op,me] T= F= M=; #other[alice,bob] T= F= M=")},
        {"bans are no room modes to ask for", {":op!u@h MODE #room +b *!*@spam.example"}, {}, {}},
        {"room mode changes ask once until the answer",
         {":op!u@h MODE #room +l 5", ":op!u@h MODE #room -k key", ":srv 324 me #room +l 5", ":op!u@h MODE #room +i"},
         {"OnRoomModeResult(me|#room +l 5)", "OnInfoChange(#room)"},
         {"MODE #room", "MODE #room"},
         S("#room[alice,+voice,@op,me] T= F= M=+l 5; #other[alice,bob] T= F= M=")},
        {"half-operators as the server announces them",
         {":op!u@h MODE #room +h alice", ":op!u@h MODE #other +h alice", ":alice!u@h PART #room",
          ":alice!u@h NICK alicia", ":op!u@h MODE #other -h alicia"},
         {"OnUserChange(#room|#room|alice!u@h|||1)", "OnUserChange(#other||alice!u@h|alicia||6)",
          "onNickChanged(alice|alicia)"},
         {},
         S("#room[+voice,@op,me] T= F= M=; #other[alicia,bob] T= F= M="),
         announcePrefixes},
        {"owners, kicks and quits with announced prefixes",
         {":op!u@h MODE #room +q alice", ":op!u@h MODE #room +o alice", ":op!u@h KICK #room alice :out",
          ":srv 353 me = #other :~bob %alice", ":bob!u@h QUIT :gone"},
         {"OnUserChange(#room|#room|alice|op!u@h||2)", "OnUserChange(#room|#room|alice|op!u@h|out|4)",
          "OnRoomUserList(#other|~bob %alice)", "OnInfoChange(#other)", "OnUserChange(#other||bob!u@h||gone|5)"},
         {},
         S("#room[+voice,@op,me] T= F= M=; #other[%alice] T= F= M="),
         announcePrefixes},
        {"names with several prefixes show the highest and keep the others",
         {":srv 353 me = #room :@+voice", ":op!u@h MODE #room -o voice"},
         {"OnRoomUserList(#room|@+voice)", "OnInfoChange(#room)", "OnUserChange(#room|#room|voice|op!u@h||3)"},
         {}},
        {"op taken",
         {":op!u@h MODE #room -o op"},
         {"OnUserChange(#room|#room|op|op!u@h||3)"},
         {},
         S("#room[alice,+voice,me,op] T= F= M=; #other[alice,bob] T= F= M=")},
        {"voice taken",
         {":op!u@h MODE #room -v voice"},
         {"OnUserChange(#room|#room|voice|op!u@h||8)"},
         {},
         S("#room[alice,me,@op,voice] T= F= M=; #other[alice,bob] T= F= M=")},
        {"op taken from someone not listed", {":op!u@h MODE #room -o nobody"}, {}, {}},
        {"voice for someone not listed still reports",
         {":op!u@h MODE #room +v nobody"},
         {"OnUserChange(#room|#room|nobody|op!u@h||7)"},
         {}},
        {"other mode letters ask for the room's modes", {":op!u@h MODE #room +k secret"}, {}, {"MODE #room"}},
        {"user modes are not room changes", {":me MODE me :+i"}, {}, {}},
        {"notice", {":srv NOTICE me :*** hi \001there"}, {"OnSystemMessage(srv|NOTICE|*** hi there|4)"}, {}},
        {"unknown lines",
         {":srv 005 me CHANTYPES=# :are supported", ":srv FOO bar"},
         {"OnSystemMessage(srv||CHANTYPES=# :are supported|0)", "OnSystemMessage(srv||bar|0)"},
         {}},
        {"quiet numerics", {":srv 318 me bob :End", ":srv 366 me #room :End", ":srv 376 me :End"}, {}, {}},
        {"disabled room events still edit the list",
         {":carol!u@h JOIN :#room", ":op!u@h MODE #room +o carol"},
         {"OnUserChange(#room|#room|carol|op!u@h||2)"},
         {},
         S("#room[@carol,alice,+voice,@op,me] T= F= M=; #other[alice,bob] T= F= M=")},
    };
    // The row number is printed with the name on every failure.
    int row = 0;
    for (const DispatchCase& c : cases) {
        // A fresh Env for each row, so no room, list or setting carries over.
        Env e;
        // This row needs join events off before its lines run: with ru_Join cleared the JOIN still
        // adds carol to the list but logs nothing, while the MODE after it still reports.
        if (QLatin1String(c.name) == QLatin1String("disabled room events still edit the list"))
            e.s.irc.setEnabledRoomEvents(AllRoomEvents & ~RoomEventBit(ru_Join));
        // Cleared before the setup, so only what the setup and the row's lines cause is compared.
        e.s.log.clear();
        e.s.sent.clear();
        if (c.setup)
            c.setup(e);
        for (const QString& l : c.lines)
            e.s.feed(l);
        EXPECT_EQ(e.s.log, c.events) << "case " << row << ": " << c.name;
        EXPECT_EQ(e.s.sent, c.sent) << "case " << row << ": " << c.name;
        // Both sides are sorted before the comparison: state() sorts each room's members, and
        // normalized() sorts the expected text.
        EXPECT_EQ(e.state(), normalized(c.state.value_or(kInitialState))) << "case " << row << ": " << c.name;
        ++row;
    }
}

TEST(IrcDispatch, RoomWithoutMemberList)
{
    OfflineSession s;
    auto r = s.addRoom(QStringLiteral("#room"));
    // The chat has no member list, so these lines can only report events, not edit a list.
    r->chat->setUserList(nullptr);
    const char* lines[] = {":a!u@h JOIN #room",       ":op!u@h MODE #room +o a", ":op!u@h MODE #room -o a",
                           ":op!u@h MODE #room +v a", ":op!u@h MODE #room -v a", ":a!u@h PART #room"};
    for (const char* l : lines)
        s.feed(QString::fromUtf8(l));
    // Joins, parts and voice report without a list; op and voice removal do not.
    EXPECT_EQ(s.log, (QStringList{"OnUserChange(#room|#room|a!u@h|||0)", "OnUserChange(#room|#room|a|op!u@h||7)",
                                  "OnUserChange(#room|#room|a!u@h|||1)"}));
}

TEST(IrcDispatch, PingReplyMeasuresTheRoundTrip)
{
    OfflineSession s;
    // A stamp 5 seconds in the past; the reply measures 5 to 7 seconds, which allows for the clock
    // moving on during the test.
    const qint64 stamp = TTomIRC::LocalEpochSeconds() - 5;
    s.feed(QStringLiteral(":bob!u@h NOTICE me :\001PING %1\001").arg(stamp));
    s.feed(QStringLiteral(":bob!u@h NOTICE me :\001ping junk"));
    ASSERT_EQ(s.log.size(), 2);
    // The seconds stand between the first | and the closing parenthesis. Example:
    // "OnPingReplay(bob!u@h|5)" gives "5)" from section, and chopped(1) leaves "5".
    const qint64 sec = s.log[0].section(u'|', 1).chopped(1).toLongLong();
    EXPECT_TRUE(s.log[0].startsWith(QStringLiteral("OnPingReplay(bob!u@h|")));
    EXPECT_GE(sec, 5);
    EXPECT_LE(sec, 7);
    // No number: the time stamp counts as 0, so the answer is "now".
    EXPECT_NEAR(s.log[1].section(u'|', 1).chopped(1).toLongLong(), double(TTomIRC::LocalEpochSeconds()), 2.0);
}

TEST(IrcDispatch, WhoisFillsTheRecord)
{
    OfflineSession s;
    TWhoisResult w;
    int changes = 0;
    // Counts every change made to the record.
    w.OnChanges = [&](TWhoisResult&) { ++changes; };
    w.setNick(QStringLiteral("bob"));
    // Bound to the session: from now on WHOIS numerics that name bob exactly fill this record.
    w.setIRC(&s.irc);
    const char* lines[] = {
        ":srv 311 me bob ~bob 127.0.0.1 * :Bob Builder",
        ":srv 312 me bob irc.test.local :Test server",
        ":srv 313 me bob :is an IRC operator",
        ":srv 317 me bob 125 1700000000 :seconds idle, signon time",
        ":srv 319 me bob :@#room #other",
        ":srv 301 me bob :lunch",
        ":srv 318 me bob :End of WHOIS list",
        ":srv 311 me carol ~c host * :Carol", // no record: reported, not stored
        ":srv 311 me BOB ~b other * :Other",  // a record matches exactly only
    };
    for (const char* l : lines)
        s.feed(QString::fromUtf8(l));
    // Six of the lines for bob change the record; the address lookup finishing later brings the
    // seventh change.
    EXPECT_EQ(changes, 6);
    // 301 is stored in the record and also reported; carol's 311 is only reported, because no
    // record is set for carol.
    EXPECT_EQ(s.log, (QStringList{"OnUserIsAway(bob|lunch)", "OnWhoIsResult(carol)"}));
    EXPECT_EQ(w.IdName(), QStringLiteral("bob!~bob@127.0.0.1"));
    EXPECT_EQ(w.Realname(), QStringLiteral("Bob Builder"));
    EXPECT_EQ(w.Addr(), QStringLiteral("~bob@127.0.0.1"));
    EXPECT_EQ(w.Server(), QStringLiteral("irc.test.local (Test server)"));
    EXPECT_TRUE(w.IsOperator());
    EXPECT_TRUE(w.IsAway());
    EXPECT_EQ(w.AwayMsg(), QStringLiteral("lunch"));
    // 125 idle seconds read as 2min 5sec.
    EXPECT_EQ(w.lastMsg(), QStringLiteral("2min 5sec"));
    EXPECT_FALSE(w.loggedin().isEmpty());
    EXPECT_EQ(w.InRooms(), QStringLiteral("@#room #other"));
    // The address from 311 is looked up in the background, and the record shows the lookup pending
    // until it ends.
    EXPECT_TRUE(w.LookupPending());
    ASSERT_TRUE(WaitFor([&] { return !w.IP().isEmpty(); }, 5000));
    EXPECT_EQ(w.IP(), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(w.LookupPending());
    EXPECT_EQ(changes, 7);

    // A sign-on time that is no number leaves the text empty.
    s.feed(QStringLiteral(":srv 317 me bob 60 soon :x"));
    // The idle time 60 is still read; only the sign-on time is rejected.
    EXPECT_EQ(w.lastMsg(), QStringLiteral("60sec"));
    EXPECT_TRUE(w.loggedin().isEmpty());

    // The next answer, about another user in no room, not away, no
    // operator: nothing of bob's answer is left in the record.
    w.setNick(QStringLiteral("carol"));
    // After switching to carol, a complete answer clears every field that bob's answer had set.
    s.feed(QStringLiteral(":srv 311 me carol ~c 127.0.0.1 * :Carol"));
    s.feed(QStringLiteral(":srv 318 me carol :End of WHOIS list"));
    EXPECT_EQ(w.IdName(), QStringLiteral("carol!~c@127.0.0.1"));
    for (const QString& left : {w.InRooms(), w.AwayMsg(), w.lastMsg(), w.loggedin(), w.Server()})
        EXPECT_TRUE(left.isEmpty()) << qPrintable(left);
    EXPECT_FALSE(w.IsAway());
    EXPECT_FALSE(w.IsOperator());
}

TEST(IrcDispatch, PingReplyWithAnyNumber)
{
    // A peer's time stamp is any text: numbers far off our clock give a
    // round trip, never an arithmetic overflow.
    for (const char* stamp : {"-9223372036854775808", "9223372036854775807", "-1", "x"}) {
        OfflineSession s;
        // Each stamp, the two ends of a signed 64-bit integer and a non-number included, gives
        // exactly one ping reply event.
        s.feed(QStringLiteral(":bob!u@h NOTICE me :\001PING %1\001").arg(QLatin1String(stamp)));
        ASSERT_EQ(s.log.size(), 1) << stamp;
        EXPECT_TRUE(s.log[0].startsWith(QStringLiteral("OnPingReplay(bob!u@h|"))) << stamp;
    }
}

// Minutes are used only from 61 seconds on: 60 stays 60sec, and 3600 gives 60min 0sec, with no
// hours.
TEST(IrcDispatch, IdleTexts)
{
    const std::pair<qint64, const char*> cases[] = {
        {125, "2min 5sec"}, {60, "60sec"}, {61, "1min 1sec"}, {0, "0sec"}, {3600, "60min 0sec"}};
    for (const auto& [s, text] : cases)
        EXPECT_EQ(TTomIRC::IdleText(s), QLatin1String(text)) << s;
}

// Two records on one session, each looked up from its own 311; each must end with its own address
// and not the other's.
TEST(IrcDispatch, WhoisLookupsOfTwoRecordsDoNotCross)
{
    OfflineSession s;
    TWhoisResult a, b;
    a.setNick(QStringLiteral("a"));
    b.setNick(QStringLiteral("b"));
    a.setIRC(&s.irc);
    b.setIRC(&s.irc);
    s.feed(QStringLiteral(":srv 311 me a ~a 127.0.0.2 * :A"));
    s.feed(QStringLiteral(":srv 311 me b ~b 127.0.0.3 * :B"));
    ASSERT_TRUE(WaitFor([&] { return !a.IP().isEmpty() && !b.IP().isEmpty(); }, 5000));
    EXPECT_EQ(a.IP(), QStringLiteral("127.0.0.2"));
    EXPECT_EQ(b.IP(), QStringLiteral("127.0.0.3"));
}

TEST(IrcReceive, BufferingLineEndsAndEncodings)
{
    OfflineSession s;
    auto room = s.addRoom(QStringLiteral("#room"));
    // A line split over data events is handled once its line feed arrives;
    // CR anywhere is ignored.
    s.irc.ProcessData(":bob!u@h PRIVMSG #room :he");
    // Nothing is handled yet, because no line feed has come.
    EXPECT_TRUE(s.log.isEmpty());
    // The CRs inside and at the end are dropped, so the line reads hello.
    s.irc.ProcessData("l\rlo\r");
    EXPECT_TRUE(s.log.isEmpty());
    // The line feed completes hello, second is complete too, and th waits for more data.
    s.irc.ProcessData("\n:bob!u@h PRIVMSG #room :second\n:bob!u@h PRIVMSG #room :th");
    EXPECT_EQ(s.log, (QStringList{"View(#room|<bob> hello)", "View(#room|<bob> second)"}));
    s.log.clear();
    // The CRLF ends the buffered th plus ird.
    s.irc.ProcessData("ird\r\n");
    // Valid UTF-8 is UTF-8; anything else Windows-1252.
    s.irc.ProcessData(":bob!u@h PRIVMSG #room :gr\xc3\xbc\xc3\x9f\r\n");
    // These bytes are not valid UTF-8, so the whole line is read as Windows-1252, where 0x80 is
    // the euro sign.
    s.irc.ProcessData(":bob!u@h PRIVMSG #room :gr\xfc\xdf \x80\r\n");
    EXPECT_EQ(s.log, (QStringList{"View(#room|<bob> third)", QStringLiteral("View(#room|<bob> gr\u00fc\u00df)"),
                                  QStringLiteral("View(#room|<bob> gr\u00fc\u00df \u20ac)")}));
}

TEST(IrcReceive, OverlongLinesAreDroppedWithADiagnostic)
{
    QStringList diag;
    // Debug output is collected to count the drop notices; the sink is reset before the checks.
    SetDebugSink([&](const QString& l) { diag << l; });
    OfflineSession s;
    auto room = s.addRoom(QStringLiteral("#room"));
    // A server that sends 1 MiB without a line feed, then a proper line.
    const QByteArray chunk(64 * 1024, 'x');
    for (int i = 0; i < 16; ++i)
        s.irc.ProcessData(chunk);
    // This line feed ends the dropped line, and the line after it is handled normally.
    s.irc.ProcessData("\n:bob!u@h PRIVMSG #room :fine\n");
    // Exactly at the limit is still a line; one byte more is not.
    const QByteArray head = ":bob!u@h PRIVMSG #room :";
    // The head plus the filler make exactly 65536 bytes before the line end: still a line. The
    // next line has 65537 bytes and is dropped, while the line after it is kept.
    s.irc.ProcessData(head + QByteArray(64 * 1024 - head.size(), 'a') + "\r\n");
    s.irc.ProcessData(head + QByteArray(64 * 1024 - head.size() + 1, 'b') + "\n:bob!u@h PRIVMSG #room :after\n");
    SetDebugSink({});
    ASSERT_EQ(s.log.size(), 3);
    EXPECT_EQ(s.log[0], QStringLiteral("View(#room|<bob> fine)"));
    EXPECT_TRUE(s.log[1].endsWith(QStringLiteral("aaaa)")));
    EXPECT_EQ(s.log[2], QStringLiteral("View(#room|<bob> after)"));
    // Two notices: one for the 1 MiB line and one for the line a byte over the limit.
    EXPECT_EQ(diag.size(), 2);
    for (const QString& d : diag)
        EXPECT_TRUE(d.contains(QStringLiteral("dropped"))) << d.toStdString();
}

TEST(IrcPrivate, WhoMayOpenAQuery)
{
    struct Case {
        const char* name;
        int maxWindows;
        TPrivExceptValues except;
        QStringList buddies;
        // Queries already open before the message arrives; they count toward maxWindows, so 15
        // open of 15 refuse a new one and 14 allow it.
        int openChats;
        bool opens;
    };
    const Case cases[] = {
        {"anybody", 15, pi_all, {}, 0, true},
        {"limit reached", 15, pi_all, {}, 15, false},
        {"below the limit", 15, pi_all, {}, 14, true},
        {"buddies only, a buddy without regard to case", 15, pi_Buddys, {"Alice\005x"}, 0, true},
        {"buddies only, a stranger", 15, pi_Buddys, {"bob"}, 0, false},
        {"nobody", 15, pi_none, {"alice"}, 0, false},
    };
    for (const Case& c : cases) {
        OfflineSession s;
        s.irc.setMaxPrivWindows(c.maxWindows);
        s.irc.setPrivExcept(c.except);
        s.irc.setBuddyLst(c.buddies);
        std::vector<std::unique_ptr<OfflineSession::Priv>> open;
        for (int i = 0; i < c.openChats; ++i)
            open.push_back(s.addPriv(QStringLiteral("nick%1").arg(i)));
        // The handler opens the query the way the chat-room dialog does.
        std::unique_ptr<OfflineSession::Priv> created;
        // The handler keeps the new query in created; when no window is asked for, the message is
        // shown nowhere and nothing is logged.
        s.irc.OnNewPrivWindow = [&](TTomIRC&, const QString& win, const QString&, const QString&, bool) {
            created = s.addPriv(win);
        };
        s.feed(QStringLiteral(":alice!u@h PRIVMSG me :hello"));
        EXPECT_EQ(created != nullptr, c.opens) << c.name;
        if (created)
            EXPECT_EQ(s.log, (QStringList{"OnIncommingMessage(alice|hello)", "View(alice|<alice> hello)"})) << c.name;
        else
            EXPECT_TRUE(s.log.isEmpty()) << c.name;
    }
}

TEST(IrcPrivate, OwnEchoOpensOnlyWithTheQueryFlag)
{
    OfflineSession s;
    // /msg sends without asking for a window.
    EXPECT_TRUE(s.irc.Execute(QStringLiteral("/msg bob hi")));
    EXPECT_TRUE(s.log.isEmpty());
    // /query asks for a window, with the own nick as the sender and the flag set to 1.
    EXPECT_TRUE(s.irc.Execute(QStringLiteral("/query bob hi")));
    EXPECT_EQ(s.log, (QStringList{"OnNewPrivWindow(bob|me||1)"}));
    // The own nick may always open a query, even under pi_none; another nick may not under
    // pi_none.
    EXPECT_TRUE(s.irc.MayOpenPrivWindow(QStringLiteral("me")));
    s.irc.setPrivExcept(pi_none);
    EXPECT_TRUE(s.irc.MayOpenPrivWindow(QStringLiteral("me")));
    EXPECT_FALSE(s.irc.MayOpenPrivWindow(QStringLiteral("bob")));
}

// An ISON answer nobody asked for, naming thousands: read for the polled
// names only (it used to make every name an online buddy, sorted and
// compared name by name).
TEST(IrcBuddies, AnUnaskedAnswerOfThousandsOfNamesNamesOnlyBuddies)
{
    OfflineSession s;
    s.irc.setBuddyLst({"carol", "dave\005x"});
    QStringList names;
    for (int i = 0; i < 16000; ++i)
        names << QStringLiteral("n%1").arg(i);
    // One buddy, in another case, hidden among 16000 names at index 9000.
    names.insert(9000, QStringLiteral("Dave"));
    s.feed(QStringLiteral(":srv 303 me :") + names.join(u' '));
    // Only that one buddy is online, listed in the server's spelling, Dave.
    EXPECT_EQ(s.irc.OnlineBuddies().size(), 1);
    EXPECT_EQ(s.irc.OnlineBuddies().value(0), QStringLiteral("Dave"));
}

TEST(IrcBuddies, PollSendsIsonWithTrailingBlank)
{
    OfflineSession s;
    s.irc.setBuddyLst({"alice\005data", "Bob"});
    s.irc.PollBuddies();
    EXPECT_TRUE(s.sent.isEmpty()); // AutoBuddyChk off
    s.irc.setAutoBuddyChk(true);
    s.irc.PollBuddies();
    // Buddy names compare without regard to case, and the part after \005 is not a name of its
    // own.
    EXPECT_TRUE(s.irc.IsBuddy(QStringLiteral("ALICE")));
    EXPECT_TRUE(s.irc.IsBuddy(QStringLiteral("bob")));
    EXPECT_FALSE(s.irc.IsBuddy(QStringLiteral("data")));
    // An ISON answer for alice; answering sends nothing.
    s.feed(QStringLiteral(":srv 303 me :alice"));
    s.irc.setBuddyLst({" "});
    s.irc.PollBuddies(); // nothing but blanks: nothing to ask
    // Only the poll made with AutoBuddyChk on sent an ISON: the names in list order, ending in a
    // blank.
    EXPECT_EQ(s.sent, QStringList{"ISON alice Bob "});
    // The wire keeps the trailing blank before CRLF.
    EXPECT_TRUE(s.wire.endsWith("Bob \r\n"));
}

TEST(IrcChats, HandlersMayCloseRoomsWhileAQuitIsApplied)
{
    OfflineSession s;
    auto a = s.addRoom(QStringLiteral("#a"), {"x"});
    auto b = s.addRoom(QStringLiteral("#b"), {"x"});
    auto c = s.addRoom(QStringLiteral("#c"), {"x"});
    // Handling the quit for #a closes #b's chat; the quit must still reach #c and pass over #b
    // without touching the closed chat.
    a->chat->OnUserChange = [&](TTomIRC&, const QString&, const QString&, const QString&, const QString&,
                                TUserEventKind) { b->chat.reset(); };
    s.feed(QStringLiteral(":x!u@h QUIT :bye"));
    // Two chats remain once #b is gone.
    EXPECT_EQ(s.irc.RoomChatCount(), 2);
    // x is gone from #c's list.
    EXPECT_EQ(c->list.Count(), 0);
    // Only #c's event is logged, because #a's handler replaced the logging one.
    EXPECT_EQ(s.log, (QStringList{"OnUserChange(#c||x!u@h||bye|5)"}));
}

// A hostile server: rooms it joins us to unasked, names longer than its
// own limits, lists without end, and rooms of every type it announces.
TEST(IrcHostileServer, ForcedJoinsOpenAFewWindowsAndAreNeverTheUsersVisits)
{
    OfflineSession s;
    QStringList joined, askedFlags;
    // The program opens a window (a room chat) for each room it is told of.
    std::map<QString, std::unique_ptr<OfflineSession::Room>> windows;
    // Each join opens a room window, so the room counts against the forced-room limit while its
    // window exists; JoinAsked tells joins the user asked for from the others.
    s.irc.OnRoomJoin = [&](TTomIRC& irc, const QString& room, const QString&) {
        joined << room;
        askedFlags << (irc.JoinAsked() ? QStringLiteral("asked") : QStringLiteral("forced"));
        windows[room.toLower()] = s.addRoom(room);
    };
    // What we asked for is ours, typed or sent by a window.
    ASSERT_TRUE(s.irc.SendRaw(QStringLiteral("JOIN :#mine,#Other")));
    s.feed(QStringLiteral(":me!u@h JOIN :#mine"));
    s.feed(QStringLiteral(":me!u@h JOIN #other"));
    EXPECT_EQ(askedFlags, (QStringList{"asked", "asked"}));
    s.sent.clear();
    joined.clear();
    askedFlags.clear();
    // A JOIN, KICK, JOIN, ... flood in one read: the windows count until
    // they are gone, not until the server says we left.
    for (int i = 0; i < 30; ++i) {
        s.feed(QStringLiteral(":me!u@h JOIN #forced%1").arg(i));
        s.feed(QStringLiteral(":op!u@h KICK #forced%1 me :bye").arg(i));
    }
    EXPECT_EQ(joined.size(), TTomIRC::kMaxForcedRooms);
    EXPECT_TRUE(askedFlags.filter(QStringLiteral("asked")).isEmpty());
    // The rest is left again, in few lines.
    Pump(100);
    // The rooms named in PART lines, split on commas: each forced room beyond the limit, in order,
    // in at most two lines.
    QStringList left;
    for (const QString& line : std::as_const(s.sent))
        if (line.startsWith(QLatin1String("PART ")))
            left << line.mid(5).split(u',');
    QStringList expect;
    for (int i = TTomIRC::kMaxForcedRooms; i < 30; ++i)
        expect << QStringLiteral("#forced%1").arg(i);
    EXPECT_EQ(left, expect);
    EXPECT_LE(s.sent.filter(QStringLiteral("PART ")).size(), 2);
    // A window that goes gives its place back.
    windows.erase(QStringLiteral("#forced0"));
    // With one window gone, a forced join is reported again and is still marked as forced.
    s.feed(QStringLiteral(":me!u@h JOIN #late"));
    EXPECT_EQ(joined.last(), QStringLiteral("#late"));
    EXPECT_EQ(askedFlags.last(), QStringLiteral("forced"));
    // A room no window is opened for takes no place.
    s.irc.OnRoomJoin = [&](TTomIRC&, const QString& room, const QString&) { joined << room; };
    windows.erase(QStringLiteral("#forced1"));
    for (int i = 0; i < 5; ++i)
        s.feed(QStringLiteral(":me!u@h JOIN #nowindow%1").arg(i));
    EXPECT_EQ(joined.filter(QStringLiteral("#nowindow")).size(), 5);
}

TEST(IrcHostileServer, NamesBeyondTheServersLimitsAreNotListed)
{
    OfflineSession s;
    auto room = s.addRoom(QStringLiteral("#room"));
    // Nicks up to 9 characters, room names up to 12, topics up to 10; room list descriptions are
    // cut to 10 too.
    s.feed(QStringLiteral(":srv 005 me NICKLEN=9 CHANNELLEN=12 TOPICLEN=10 :are supported"));
    const QString tooLong(10, u'n');
    // Names of 10 characters are over NICKLEN=9 whatever their prefix. alsook is listed and then
    // dropped when it changes to a nick that is too long.
    s.feed(QStringLiteral(":srv 353 me = #room :@ok +alsook ") + tooLong + QStringLiteral(" @") + tooLong);
    s.feed(QStringLiteral(":") + tooLong + QStringLiteral("!u@h JOIN #room"));
    s.feed(QStringLiteral(":alsook!u@h NICK ") + tooLong);
    EXPECT_EQ(room->list.Items(), (QStringList{"@ok"}));
    // Without NICKLEN a nick may have 64 characters.
    OfflineSession plain;
    auto other = plain.addRoom(QStringLiteral("#room"));
    // 64 characters are listed, and 65 are not.
    plain.feed(QStringLiteral(":srv 353 me = #room :") + QString(64, u'a') + u' ' + QString(65, u'b'));
    EXPECT_EQ(other->list.Items(), QStringList{QString(64, u'a')});

    // The room list: names no longer than CHANNELLEN, descriptions cut.
    s.log.clear();
    s.feed(QStringLiteral(":srv 322 me #short 5 :0123456789abcdef"));
    // A room name of 13 characters, one over CHANNELLEN, gives no event at all.
    s.feed(QStringLiteral(":srv 322 me #") + QString(12, u'x') + QStringLiteral(" 5 :too long a name"));
    EXPECT_EQ(s.log, (QStringList{"OnRoomList(#short|5|0123456789|0)"}));
}

TEST(IrcHostileServer, AMemberListHoldsABoundedNumberOfNames)
{
    OfflineSession s;
    // A list of at most 100 names: of the 180 names in three NAMES lines only 100 are kept, and a
    // join while the list is full is not listed.
    s.irc.setMaxMembers(100);
    auto room = s.addRoom(QStringLiteral("#big"));
    for (int line = 0; line < 3; ++line) {
        QStringList names;
        for (int i = 0; i < 60; ++i)
            names << QStringLiteral("m%1_%2").arg(line).arg(i);
        s.feed(QStringLiteral(":srv 353 me = #big :") + names.join(u' '));
    }
    s.feed(QStringLiteral(":late!u@h JOIN #big"));
    EXPECT_EQ(room->list.Count(), 100);
    EXPECT_FALSE(room->list.HasItem(QStringLiteral("late")));
    // A member who goes makes room; one listed already stays listed.
    s.feed(QStringLiteral(":m0_0!u@h PART #big"));
    s.feed(QStringLiteral(":late!u@h JOIN #big"));
    s.feed(QStringLiteral(":m0_1!u@h JOIN #big"));
    EXPECT_EQ(room->list.Count(), 100);
    EXPECT_TRUE(room->list.HasItem(QStringLiteral("late")));
    EXPECT_TRUE(room->list.HasItem(QStringLiteral("m0_1")));
}

TEST(IrcHostileServer, RoomsOfEveryAnnouncedTypeGoToTheirWindows)
{
    const struct {
        const char* chantypes; // the server's CHANTYPES, or none
        const char* room;
        bool room_window; // else a query window with the speaker
    } cases[] = {
        {nullptr, "&local", true}, {nullptr, "+modeless", true}, {nullptr, "!ABCDEsafe", true},
        {"#&", "&local", true},    {"#", "&local", false},       {"#&", "#room", true},
    };
    // Without CHANTYPES, targets starting with &, + or ! count as rooms; with CHANTYPES=# an &
    // target is a nick, so the message opens a query instead.
    for (const auto& c : cases) {
        OfflineSession s;
        if (c.chantypes)
            s.feed(QStringLiteral(":srv 005 me CHANTYPES=%1 :are supported").arg(QLatin1String(c.chantypes)));
        const QString room = QLatin1String(c.room);
        auto r = s.addRoom(room, {"bob"});
        s.log.clear();
        s.feed(QStringLiteral(":bob!u@h PRIVMSG %1 :hello").arg(room));
        // A CTCP sent to a room gets no reply on the wire.
        s.feed(QStringLiteral(":bob!u@h PRIVMSG %1 :\001VERSION\001").arg(room));
        // The MODE must mark bob with @ in the list whenever the target counts as a room.
        s.feed(QStringLiteral(":op!u@h MODE %1 +o bob").arg(room));
        const bool inRoom = !r->view.lines.filter(QStringLiteral("hello")).isEmpty();
        const bool query = !s.log.filter(QStringLiteral("OnNewPrivWindow")).isEmpty();
        EXPECT_EQ(inRoom, c.room_window) << c.room << ' ' << qPrintable(s.log.join(u'\n'));
        EXPECT_EQ(query, !c.room_window) << c.room << ' ' << qPrintable(s.log.join(u'\n'));
        if (c.room_window) {
            EXPECT_TRUE(r->list.HasItem(QStringLiteral("@bob"))) << c.room;
            EXPECT_TRUE(s.sent.filter(QStringLiteral("VERSION")).isEmpty()) << c.room; // no CTCP reply to a room
        }
    }
}

TEST(IrcHostileServer, HostsOfNicksThatWroteToUsAreKnown)
{
    OfflineSession s;
    // Hosts are learned from private messages and joins, and looked up without regard to case; a
    // message to a room gives no host.
    s.feed(QStringLiteral(":bob!~b@198.51.100.7 PRIVMSG me :hi"));
    s.feed(QStringLiteral(":carol!c@host.example JOIN #room"));
    s.feed(QStringLiteral(":dave!d@203.0.113.9 PRIVMSG #room :in the room"));
    EXPECT_EQ(s.irc.HostOf(QStringLiteral("BOB")), QStringLiteral("198.51.100.7"));
    EXPECT_EQ(s.irc.HostOf(QStringLiteral("carol")), QStringLiteral("host.example"));
    EXPECT_TRUE(s.irc.HostOf(QStringLiteral("dave")).isEmpty());
}

} // namespace

TEST(IrcCaseMapping, IgnoreListQueriesAndBuddiesCompareAsTheServerDoes)
{
    // Under rfc1459 "[]\~" are the lower case of "{}|^"; under ascii only
    // letters fold. Each row: the server's mapping, then whether "{Bob}"
    // is the same person as "[bob]".
    const struct {
        const char* isupport;
        bool same;
    } rows[] = {
        {"", true}, // rfc1459 until the server says otherwise
        {"CASEMAPPING=rfc1459", true},
        {"CASEMAPPING=strict-rfc1459", true},
        {"CASEMAPPING=ascii", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.isupport);
        OfflineSession s;
        // The empty row sends no 005 line, so the mapping the session starts with applies.
        if (*row.isupport)
            s.feed(QStringLiteral(":srv 005 me %1 :are supported").arg(QLatin1String(row.isupport)));
        auto room = s.addRoom(QStringLiteral("#room"), {QStringLiteral("[bob]")});
        auto query = s.addPriv(QStringLiteral("[bob]"));

        // A query window takes the messages of its partner however the
        // server spells the nick.
        s.feed(QStringLiteral(":{Bob}!u@h PRIVMSG me :hello"));
        // The query for [bob] takes the message from {Bob} only when the mapping folds {} to [].
        EXPECT_EQ(query->view.lines.size(), row.same ? 1 : 0);

        // The member list finds the member when he leaves.
        s.feed(QStringLiteral(":{Bob}!u@h PART #room"));
        // Under ascii {Bob} is someone else, so [bob] stays listed.
        EXPECT_EQ(room->list.Count(), row.same ? 0 : 1);

        // The ignore list.
        s.irc.setIgnoreLst({QStringLiteral("[bob]")});
        s.feed(QStringLiteral(":{Bob}!u@h PRIVMSG me :ignored?"));
        // Same mapping: the message is ignored, and the view still holds one line. Under ascii it
        // comes from another nick, so [bob]'s query gets no line either.
        EXPECT_EQ(query->view.lines.size(), row.same ? 1 : 0);

        // Buddies named in an ISON answer.
        s.irc.setBuddyLst({QStringLiteral("[bob]")});
        s.irc.setAutoBuddyChk(true);
        s.irc.PollBuddies();
        s.feed(QStringLiteral(":srv 303 me :{Bob}"));
        // The online list gives the server's spelling, {Bob}.
        EXPECT_EQ(s.irc.OnlineBuddies(), row.same ? QStringList{"{Bob}"} : QStringList{});
    }
}

TEST(IrcCaseMapping, WhatIsKnownOfMembersFollowsAChangeOfMapping)
{
    // A server (or a bouncer reconnecting upstream) announces another case
    // mapping while we sit in a room: what we know of each member (modes,
    // away, host) stays with that member, and none of it passes to another
    // who is a different person under the new mapping.
    OfflineSession s;
    auto room = s.addRoom(QStringLiteral("#room"));
    // Bob[1] is listed with both @ and +; the AWAY line marks him away.
    s.feed(QStringLiteral(":srv 353 me = #room :@+Bob[1] carl me"));
    s.feed(QStringLiteral(":srv 366 me #room :End of /NAMES list."));
    s.feed(QStringLiteral(":Bob[1]!b@bob.host AWAY :gone fishing"));
    ASSERT_TRUE(room->chat->MemberInfo(QStringLiteral("Bob[1]")).away);

    // Under ascii, [ ] no longer fold with { }, but Bob[1] and BOB[1] still match letter for
    // letter.
    s.feed(QStringLiteral(":srv 005 me CASEMAPPING=ascii :are supported"));
    EXPECT_TRUE(room->chat->MemberInfo(QStringLiteral("Bob[1]")).away);
    EXPECT_TRUE(room->chat->MemberInfo(QStringLiteral("BOB[1]")).away);

    // Under ascii "bob{1}" is someone else: he comes in plain and knows
    // nothing of Bob[1]'s away text.
    s.feed(QStringLiteral(":srv 353 me = #room :bob{1}"));
    EXPECT_TRUE(room->list.HasItem(QStringLiteral("bob{1}")));
    EXPECT_FALSE(room->chat->MemberInfo(QStringLiteral("bob{1}")).away);

    // Bob[1] loses his operator status and keeps his voice.
    s.feed(QStringLiteral(":srv MODE #room -o Bob[1]"));
    // Losing @ keeps +, so FindMember gives the listed form +Bob[1].
    EXPECT_EQ(room->chat->FindMember(QStringLiteral("Bob[1]")), QStringLiteral("+Bob[1]"));

    // And back to rfc1459: what we knew of him is still his.
    s.feed(QStringLiteral(":srv 005 me CASEMAPPING=rfc1459 :are supported"));
    EXPECT_TRUE(room->chat->MemberInfo(QStringLiteral("Bob[1]")).away);
}
