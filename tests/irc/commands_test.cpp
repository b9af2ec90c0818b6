// What typed lines and commands send: the command table with its parameter
// errors, expansion of /ME, macros and variables, flood protection, CTCP
// requests and the texts that go with them.
#include "config/codec.h"
#include "config/diag.h"
#include "ircfakes.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <functional>

namespace {

// One row of the command table: the expected wire lines are compared with s.sent and the expected
// callback events with s.log. A null window means the input goes through Execute; otherwise it
// goes through SendText as if typed into that window.
struct CommandCase {
    const char* input;
    QStringList sent;
    QStringList events;           // "%app" stands for the application title
    const char* window = nullptr; // typed into this window (SendText) rather than executed
    // Runs after the session's #room exists and before the log is cleared, so events it causes are
    // never part of the expected list. Rows use it to install callbacks or change settings.
    std::function<void(OfflineSession&)> setup = nullptr;
};

// Builds the event the client logs for a user-visible problem: the "%app" placeholder, an empty
// second field, the text and kind "2". CommandTable swaps "%app" for the real application name
// before it compares.
QString err(const char* text)
{
    return Ev("OnSystemMessage", {QStringLiteral("%app"), QString(), QString::fromUtf8(text), QStringLiteral("2")});
}

// Every row must return true from Execute or SendText, including rows that end in a parameter
// error or "Command not found". Failures report the row index, counted from zero.
TEST(IrcCommands, CommandTable)
{
    const QString big(300, u'x');
    // Rows to note: /MODE pads missing arguments with blanks and keeps at most three after the
    // mode letters. /CTCP upper-cases both command and argument and rejects SOUND. /NOTICE passes
    // its text as typed, in lower case. "/msg bob" without text sends and reports nothing. A query
    // opens a window with query set. Character 5 separates several commands in one input, and
    // blank pieces are skipped.
    const CommandCase cases[] = {
        {"/ADMIN", {"ADMIN"}, {}},
        {"/away", {"AWAY"}, {}},
        {"/away gone  home", {"AWAY :gone  home"}, {}},
        {"/connect srv 6667", {"CONNECT srv"}, {}},
        {"/ctcp bob version", {"PRIVMSG bob :\001VERSION\001"}, {}},
        {"/ctcp bob ping 123abc", {"PRIVMSG bob :\001PING 123ABC\001"}, {}},
        {"/CTCP bob SOUND", {}, {err("Parameter-Error  Syntax: /CTCP Nick Command")}},
        {"/ctcp bob", {}, {err("Parameter-Error  Syntax: /CTCP Nick Command")}},
        {"/dcc chat bob", {}, {"OnDCCChat(1|bob||)"}},
        {"/dcc chat", {}, {err("Parameter-Error  Syntax: /DCC CHAT Nick")}},
        {"/dcc send bob /no/such/file 100", {}, {"OnDCCSend(1|bob|||/no/such/file|100)"}},
        {"/dcc send bob /no/such/file x", {}, {"OnDCCSend(1|bob|||/no/such/file|x)"}},
        {"/dcc send", {}, {err("Parameter-Error  Syntax: /DCC SEND Nick (File) (Filesize)")}},
        {"/dcc send bob", {}, {"OnDCCSend(1|bob||||)"}},
        {"/dcc send bob \"/no/such dir/my file\" 7", {}, {"OnDCCSend(1|bob|||/no/such dir/my file|7)"}},
        {"/dcc send bob \"/no/such dir/my file", {}, {"OnDCCSend(1|bob|||/no/such dir/my file|)"}},
        {"/dcc chat bob", {}, {}, nullptr, [](OfflineSession& s) { s.irc.OnDCCChat = nullptr; }},
        {"/dns irc.example", {"DNS irc.example"}, {}},
        {"/expban", {"EXPBAN"}, {}},
        {"/help", {"HELP"}, {}},
        {"/info", {"INFO"}, {}},
        {"/importmotd file", {"IMPORTMOTD file"}, {}},
        {"/invite bob #room", {"INVITE bob #room"}, {}},
        {"/invite bob", {}, {err("Parameter-Error  Syntax: /INVITE Nick #Channel")}},
        {"/isbanned #room bob", {"ISBANNED #room bob"}, {}},
        {"/isbanned #room", {}, {err("Parameter-Error  Syntax: /ISBANNED #Channel NICK")}},
        {"/ison a b", {"ISON a b"}, {}},
        {"/ison a b",
         {},
         {err("/ISON has been disabled use /WHOIS NICK")},
         nullptr,
         [](OfflineSession& s) { s.irc.setAutoBuddyChk(true); }},
        {"/msg bob hi  there", {"PRIVMSG bob :hi  there"}, {}},
        {"/PRIVMSG #room hi", {"PRIVMSG #room :hi"}, {"View(#room|<me> hi)"}},
        {"/msg", {}, {err("Parameter-Error  Syntax: /MSG #Channel/Nick message")}},
        {"/msg bob", {}, {}},
        {"/join #a,#b key", {"JOIN #a,#b key"}, {}},
        {"/kick #room bob you know why", {"KICK #room bob :you know why"}, {}},
        {"/kick #room bob", {"KICK #room bob :"}, {}},
        {"/kick #room", {}, {err("Parameter-Error  Syntax: /KICK #Channel User comment")}},
        {"/kill bob go away", {"KILL bob :go away"}, {}},
        {"/kill bob", {}, {err("Parameter-Error  Syntax: /KILL Nick reason")}},
        {"/killban *!*@h spam", {"KILLBANN *!*@h :spam"}, {}},
        {"/killban *!*@h", {}, {err("Parameter-Error  Syntax: /KILLBANN HostMask reason")}},
        {"/links", {"LINKS"}, {}},
        {"/list", {"LIST"}, {}},
        {"/list #a*", {"LIST #a*"}, {}},
        {"/lusers", {"LUSERS"}, {}},
        {"/mode #room", {"MODE #room    "}, {}},
        {"/mode #room +o bob", {"MODE #room +o bob  "}, {}},
        {"/mode #room +ov a b c d", {"MODE #room +ov a b c"}, {}},
        {"/mode",
         {},
         {err("Parameter-Error  Syntax: /MODE #channel [+|-]|o|p|s|i|t|n|b|v [<limit>] [<user>] [<ban mask>]")}},
        {"/motd", {"MOTD"}, {}},
        {"/names #room", {"NAMES #room"}, {}},
        {"/names", {}, {err("Parameter-Error  Syntax: /NAMES #Channel")}},
        {"/notice bob hi there", {"notice bob hi there"}, {}},
        {"/notice bob :\001VERSION Talvo\001", {"notice bob :\001VERSION Talvo\001"}, {}},
        {"/nick newme", {"NICK newme"}, {}}, // the nick changes when the server confirms it
        {"/nick", {}, {err("Parameter-Error  Syntax: /NICK nickname")}},
        {"/part #room", {"PART #room"}, {}},
        {"/part", {}, {err("Parameter-Error  Syntax: /PART #Channel")}},
        {"/oper admin secret word", {"OPER admin :secret word"}, {}},
        {"/oper admin", {}, {err("Parameter-Error  Syntax: /OPER uid password")}},
        {"/rehash ngircd.conf", {"REHASH ngircd.conf"}, {}},
        {"/rehash", {}, {err("Parameter-Error  Syntax: /REHASH filename")}},
        {"/rfc PRIVMSG x :raw line", {"PRIVMSG x :raw line"}, {}},
        {"/server irc.b", {"SERVER irc.b"}, {}},
        {"/stats u", {"STATS u"}, {}},
        {"/stats", {}, {err("Parameter-Error  Syntax: /STATS x")}},
        {"/sound #room C:\\Sounds\\ding.wav",
         {"PRIVMSG #room :\001SOUND ding.wav\001"},
         {"OnSound(ding.wav)", "View(#room|<me> \002\003"
                               "8,2SOUND\003"
                               "2,0 ding.wav)"}},
        {"/sound", {}, {err("Parameter-Error  Syntax: /SOUND #Channel/Nick Soundfile")}},
        {"/squit irc.b bye now", {"SQUIT irc.b :bye now"}, {}},
        {"/squit irc.b", {}, {err("Parameter-Error  Syntax: /SQUIT servername cmnt")}},
        {"/summon u", {"SUMMON u"}, {}},
        {"/time", {"TIME"}, {}},
        {"/topic #room", {"TOPIC #room"}, {}},
        {"/topic #room tea time", {"TOPIC #room :tea time"}, {}},
        {"/unban #room *!*@h", {"UNBAN #room *!*@h :"}, {}},
        {"/unban #room", {}, {err("Parameter-Error  Syntax: /UNBAN #Channel Mask")}},
        {"/users h", {"USERS h"}, {}},
        {"/version", {"VERSION"}, {}},
        {"/wallops hello world", {"WALLOPS :hello world"}, {}},
        {"/wallops", {}, {err("Parameter-Error  Syntax: /WALLOPS message")}},
        {"/wall hello world", {"WALL :hello world"}, {}},
        {"/wall", {}, {err("Parameter-Error  Syntax: /WALL message")}},
        {"/who bob", {"WHO bob"}, {}},
        {"/whois bob", {"WHOIS bob"}, {}},
        {"/whowas bob", {"WHOWAS bob"}, {}},
        {"/query bob hi", {"PRIVMSG bob :hi"}, {"OnNewPrivWindow(bob|me||1)"}},
        {"/query bob", {}, {"OnNewPrivWindow(bob|me||1)"}},
        {"/query", {}, {err("Parameter-Error  Syntax: /QUERY #Channel/Nick message")}},
        {"/quit see you", {"QUIT :see you"}, {}},
        {"/quit", {"QUIT :"}, {}},
        {"/frobnicate x", {}, {err("Command not found :/frobnicate x")}},
        {"/frob x y",
         {"RAW X Y"},
         {"OnClientCmd(/FROB|/frob x y)"},
         nullptr,
         [](OfflineSession& s) {
             // An unknown command is offered to OnClientCmd with the command upper-cased and the
             // line as typed. Whatever the handler puts into ret is sent. Here mid(6) skips "/frob
             // ", so "/frob x y" becomes "RAW X Y".
             s.irc.OnClientCmd = [&s](TTomIRC&, const QString& cmd, const QString& line, QString& ret) {
                 s.log << Ev("OnClientCmd", {cmd, line});
                 ret = QStringLiteral("RAW ") + line.mid(6).toUpper();
             };
         }},
        {"/frob",
         {},
         {err("Command not found :/frob")},
         nullptr,
         [](OfflineSession& s) {
             // The handler fills ret, yet the row expects nothing sent and "Command not found" for
             // a bare "/frob". So the handler's result is not used for this input.
             s.irc.OnClientCmd = [](TTomIRC&, const QString&, const QString&, QString& ret) {
                 ret = QStringLiteral("X");
             };
         }},
        {"   ", {}, {}},
        {"/join #a\r\n", {"JOIN #a"}, {}},
        {"/join #a\005/join #b\005 \005/part #c", {"JOIN #a", "JOIN #b", "PART #c"}, {}},
        // Typed into a window.
        {"hello", {"PRIVMSG #room :hello"}, {"View(#room|<me> hello)"}, "#room"},
        {"/join #x", {"JOIN #x"}, {}, "#room"},
        {"/me waves", {"PRIVMSG #room :\001ACTION waves\001"}, {"View(#room|<me> \002me\002 waves)"}, "#room"},
        {"\001ACTION waves", {"PRIVMSG #room :\001ACTION waves\001"}, {"View(#room|<me> \002me\002 waves)"}, "#room"},
        {"/me", {"PRIVMSG #room :\001ACTION\001"}, {"View(#room|<me> \002me\002)"}, "#room"},
        {"/msg bob psst", {"PRIVMSG bob :psst"}, {}, "#room"},
        {"/msg bob /nick x", {"NICK x"}, {}, "#room"},
        {"hi bob", {"PRIVMSG bob :hi bob"}, {}, "bob"},
        {"/hi Bob",
         {"PRIVMSG #room :hello Bob"},
         {"View(#room|<me> hello Bob)"},
         "#room",
         [](OfflineSession& s) { s.irc.setMacroLst({"/HI\005hello $1"}); }},
        {"/greet all of you",
         {"PRIVMSG #room :Good day all of you"},
         {"View(#room|<me> Good day all of you)"},
         "#room",
         [](OfflineSession& s) {
             // A macro entry is its name, character 5, then body lines separated by character 5.
             // The row expects "Good day", so names match regardless of case and the earlier
             // matching entry wins over "/greet".
             s.irc.setMacroLst({"/other\005x", "/Greet\005Good day", "/greet\005second"});
         }},
        {"/jj #a;#b",
         {"JOIN #a", "JOIN #b", "PRIVMSG #room :done #a"},
         {"View(#room|<me> done #a)"},
         "#room",
         [](OfflineSession& s) { s.irc.setMacroLst({"/JJ\005/join $1\005/join $2\005done $1"}); }},
        {"/pp a;b;c;d;e;f",
         {"PRIVMSG bob :e d c b a"},
         {},
         nullptr,
         [](OfflineSession& s) { s.irc.setMacroLst({"/PP\005/msg bob $5 $4 $3 $2 $1"}); }},
        {"/msg bob I am $nick on $SERVER ($RealName, $email, $ip) for $to",
         {"PRIVMSG bob :I am me on irc.test (Me Myself, me@example.org, ) for bob"},
         {},
         nullptr,
         [](OfflineSession& s) { s.irc.setEMail(QStringLiteral("me@example.org")); }},
        {"/msg bob $FOO and $foo",
         {"PRIVMSG bob :bar and bar"},
         {},
         nullptr,
         [](OfflineSession& s) {
             // The application's variable hook runs after the built-in ones, gets the target
             // ("bob" here) and edits the line in place. The expected "bar and bar" shows both
             // spellings were replaced.
             s.irc.OnExchangeVar = [](TTomIRC&, QString& line, const QString& to) {
                 line.replace(QStringLiteral("$foo"), QStringLiteral("bar"), Qt::CaseInsensitive);
                 EXPECT_EQ(to, QStringLiteral("bob"));
             };
         }},
        // A line break brought in by a variable cannot start a second command.
        {"/msg bob $x",
         {"PRIVMSG bob :a QUIT :bye"},
         {},
         nullptr,
         [](OfflineSession& s) {
             // The handler injects CR LF followed by a second command. The expected single
             // PRIVMSG, "a QUIT :bye", shows the CR LF is dropped and the rest stays text.
             s.irc.OnExchangeVar = [](TTomIRC&, QString& line, const QString&) {
                 line.replace(QStringLiteral("$x"), QStringLiteral("a \r\nQUIT :bye"));
             };
         }},
    };
    // Read once and used for every row's "%app" substitution.
    const QString app = QCoreApplication::applicationName();
    int row = 0;
    for (const CommandCase& c : cases) {
        // A fresh session for each row, so one row's setup cannot leak into the next.
        OfflineSession s;
        auto room = s.addRoom(QStringLiteral("#room"));
        if (c.setup)
            c.setup(s);
        // Only what the input itself causes is compared; events from addRoom and setup are
        // discarded here.
        s.log.clear();
        const QString input = QString::fromUtf8(c.input);
        bool ok;
        if (c.window)
            ok = s.irc.SendText(QString::fromUtf8(c.window), input);
        else
            ok = s.irc.Execute(input);
        EXPECT_TRUE(ok) << "row " << row << ": " << c.input;
        QStringList expected;
        // e is a copy, so the replace never changes the table.
        for (QString e : c.events)
            expected << e.replace(QStringLiteral("%app"), app);
        EXPECT_EQ(s.sent, c.sent) << "row " << row << ": " << c.input;
        EXPECT_EQ(s.log, expected) << "row " << row << ": " << c.input;
        ++row;
    }
}

TEST(IrcCommands, NickChangesWhenTheServerConfirmsIt)
{
    OfflineSession s;
    auto bob = s.addPriv(QStringLiteral("BOB"));
    // A bare /nick only gives a parameter error; the nick is still "me".
    s.irc.Execute(QStringLiteral("/nick"));
    EXPECT_EQ(s.irc.Nick(), QStringLiteral("me"));
    // Asking changes nothing yet; a refusal leaves the nick as it was.
    s.irc.Execute(QStringLiteral("/nick other"));
    EXPECT_EQ(s.sent, QStringList{"NICK other"});
    EXPECT_EQ(s.irc.Nick(), QStringLiteral("me"));
    // 433 and 432 are refusals; neither may change our nick.
    s.feed(QStringLiteral(":srv 433 me other :Nickname already in use"));
    s.feed(QStringLiteral(":srv 432 me b@d :Erroneous nickname"));
    EXPECT_EQ(s.irc.Nick(), QStringLiteral("me"));
    // Somebody else's change is not ours.
    s.feed(QStringLiteral(":mee!u@h NICK :other"));
    EXPECT_EQ(s.irc.Nick(), QStringLiteral("me"));
    s.log.clear();
    // The server's confirmation, from our prefix in any case.
    s.feed(QStringLiteral(":ME!u@h NICK :other"));
    EXPECT_EQ(s.irc.Nick(), QStringLiteral("other"));
    EXPECT_EQ(s.log, QStringList{"OnNickChanged(me|other)"});
    // A nick that could not be sent back is not taken over.
    s.feed(QStringLiteral(":other!u@h NICK ::x"));
    s.feed(QStringLiteral(":other!u@h NICK :") + QString(100, u'n'));
    EXPECT_EQ(s.irc.Nick(), QStringLiteral("other"));
    // The welcome names the nick we are registered with.
    s.log.clear();
    // The 001's first parameter becomes our nick, and the user@host after "!" in its text becomes
    // OwnUserHost. The log shows the nick change before OnIRCConnected.
    s.feed(QStringLiteral(":srv 001 third :Welcome to the Internet Relay Network third!~me@host.example"));
    EXPECT_EQ(s.irc.Nick(), QStringLiteral("third"));
    EXPECT_EQ(s.irc.OwnUserHost(), QStringLiteral("~me@host.example"));
    EXPECT_EQ(s.log, (QStringList{"OnNickChanged(other|third)", "OnIRCConnected(srv)"}));
    // Own-nick comparisons follow the server's case mapping (rfc1459 here):
    // a CTCP request from ourselves in another spelling is not answered.
    s.irc.setVersionResult(QStringLiteral("v"));
    s.sent.clear();
    // THIRD equals third under the mapping, so this request counts as our own and gets no reply.
    s.feed(QStringLiteral(":THIRD!u@h PRIVMSG third :\001VERSION"));
    EXPECT_TRUE(s.sent.isEmpty());
    // Brackets fold too under rfc1459 (and only there): the query opened as
    // BOB follows b{o}b's nick change when the server spells him b[o]b.
    s.feed(QStringLiteral(":THIRD!u@h NICK :th{ird}"));
    ASSERT_EQ(s.irc.Nick(), QStringLiteral("th{ird}"));
    // Under rfc1459, TH[IRD] equals th{ird}: upper case and brackets both fold. So this request is
    // ours too and stays unanswered.
    s.feed(QStringLiteral(":TH[IRD]!u@h PRIVMSG th{ird} :\001VERSION"));
    EXPECT_TRUE(s.sent.isEmpty());
    // The query window now holds B{O}B, which b[o]b matches only if brackets fold. The logged
    // event comes from the window's own handler and carries the name "BOB".
    bob->chat->setNickorRoomName(QStringLiteral("B{O}B"));
    s.log.clear();
    s.feed(QStringLiteral(":b[o]b!u@h NICK :bobby"));
    EXPECT_EQ(s.log, QStringList{"onNickChanged(BOB|bobby)"});
    s.irc.setVersionResult(QStringLiteral("v"));
    // CASEMAPPING=ascii ends bracket folding. TH[IRD] is now a stranger and gets the VERSION
    // reply.
    s.feed(QStringLiteral(":srv 005 th{ird} CASEMAPPING=ascii :are supported"));
    s.feed(QStringLiteral(":TH[IRD]!u@h PRIVMSG th{ird} :\001VERSION"));
    EXPECT_EQ(s.sent, QStringList{"NOTICE TH[IRD] :\001VERSION v\001"});
}

TEST(IrcCommands, LongTextGoesOutInPiecesThatFit)
{
    struct Case {
        const char* name;
        QString typed;
        const char* window;
        const char* head; // of each line on the wire
        const char* ctcp; // each piece's CTCP opening, or empty
        bool ansi;
    };
    // cyr cycles through 32 consecutive code points from 0x0430, each two bytes in UTF-8, for 1200
    // bytes in all. mixed puts a different character at every 50th place and a blank after every
    // seventh character, so the splitter meets both word breaks and wider characters.
    QString cyr, mixed;
    for (int i = 0; i < 600; ++i) {
        cyr += QChar(0x0430 + i % 32);
        mixed += i % 50 == 49 ? QString::fromUtf8("ð") : QString(QChar(0x0430 + i % 32));
        if (i % 7 == 6)
            mixed += u' ';
    }
    const Case cases[] = {
        {"cyrillic into a room", cyr, "#room", "PRIVMSG #room :", "", false},
        {"words and emoji to a nick", mixed, "bob", "PRIVMSG bob :", "", false},
        {"an action", QStringLiteral("/me ") + cyr, "#room", "PRIVMSG #room :", "\001ACTION ", false},
        {"windows-1252 server", QString(1200, u'x'), "#room", "PRIVMSG #room :", "", true},
        {"a notice", QStringLiteral("/notice bob :") + cyr, "#room", "notice bob :", "", false},
    };
    for (const Case& c : cases) {
        // Without a known prefix, the client must assume the longest relay prefix. Once its own
        // JOIN has shown the real prefix, the test checks against that prefix's length instead.
        for (const bool prefixKnown : {false, true}) {
            OfflineSession s;
            s.irc.setOutputAnsi(c.ansi);
            auto room = s.addRoom(QStringLiteral("#room"));
            // The prefix a server adds when relaying our line: ":me!", a 10-character user, "@", a
            // 63-character host and a blank.
            QByteArray relay = ":me!" + QByteArray(10, 'u') + '@' + QByteArray(63, 'h') + ' ';
            if (prefixKnown) {
                // A JOIN from our own nick is how the client learns its user@host.
                s.feed(QStringLiteral(":me!~me@a.very.long.host.name.example.org JOIN #room"));
                relay = ":me!~me@a.very.long.host.name.example.org ";
            }
            s.log.clear();
            ASSERT_TRUE(s.irc.SendText(QString::fromUtf8(c.window), c.typed)) << c.name;
            // At least two lines, so the text really was split.
            ASSERT_GE(s.sent.size(), 2) << c.name;
            QString joined;
            // wire holds the raw bytes; each line ends in "\r\n". Splitting at '\n' leaves the
            // '\r', which chopped(1) removes below.
            for (const QByteArray& line : s.wire.split('\n')) {
                if (line.isEmpty())
                    continue;
                // Each line, as the server relays it to others, fits.
                EXPECT_LE(relay.size() + line.size() + 1, 512) << c.name;
                ASSERT_TRUE(line.startsWith(c.head)) << c.name;
                QString text = c.ansi ? FromAnsi(line.chopped(1)) : QString::fromUtf8(line.chopped(1));
                // Decoding a piece and encoding it again must give the same bytes. This proves no
                // character was split across two pieces.
                ASSERT_EQ(c.ansi ? ToAnsi(text) + '\r' : text.toUtf8() + '\r', line) << "valid text by itself";
                text = text.mid(int(strlen(c.head)));
                if (*c.ctcp) {
                    ASSERT_TRUE(text.startsWith(QString::fromUtf8(c.ctcp))) << c.name;
                    ASSERT_TRUE(text.endsWith(QChar(1))) << c.name;
                    text = text.mid(int(strlen(c.ctcp))).chopped(1);
                }
                joined += text;
            }
            // For a command, the expected text starts after the first blank (CTCP cases such as
            // "/me ") or the first colon (the notice). For example, "/notice bob :" puts ':' at
            // 12, so mid(13) is cyr. Plain text is expected exactly as typed.
            const QString expected =
                c.typed.startsWith(u'/') ? c.typed.mid(c.typed.indexOf(*c.ctcp ? u' ' : u':') + 1) : c.typed;
            EXPECT_EQ(joined, expected) << c.name;
        }
    }
    // Each piece is echoed as it was sent.
    OfflineSession s;
    auto room = s.addRoom(QStringLiteral("#room"));
    s.irc.SendText(QStringLiteral("#room"), cyr);
    EXPECT_EQ(room->view.lines.size(), s.sent.size());
    EXPECT_EQ(room->view.lines.join(QString()).remove(QStringLiteral("<me> ")), cyr);
}

TEST(IrcCommands, DirectCommandsAreCutAtTheLimit)
{
    // 600 two-byte characters, 1200 bytes, far over a 512-byte line. Each command must still send
    // exactly one line, cut to fit.
    const QString cyr = QString(600, QChar(0x0436));
    for (const char* cmd : {"/topic #room ", "/quit ", "/away ", "/rfc PRIVMSG bob :", "/kick #room bob "}) {
        OfflineSession s;
        ASSERT_TRUE(s.irc.Execute(QLatin1String(cmd) + cyr)) << cmd;
        ASSERT_EQ(s.sent.size(), 1) << cmd;
        ASSERT_TRUE(s.wire.endsWith("\r\n"));
        EXPECT_LE(s.wire.size(), 512) << cmd;
        // Cut between characters: the line is valid UTF-8 and a head of
        // what was typed.
        const QString line = QString::fromUtf8(s.wire.chopped(2));
        // The round trip shows no half character at the cut, and the last character is still a
        // whole 0x0436.
        EXPECT_EQ(line.toUtf8(), s.wire.chopped(2)) << cmd;
        EXPECT_TRUE(line.endsWith(QChar(0x0436))) << cmd;
    }
    // CTCP text keeps its closing byte when cut.
    OfflineSession s;
    // 600 digits are cut, but the line still ends in a digit followed by the CTCP closing byte.
    s.irc.Execute(QStringLiteral("/ctcp bob ping ") + QString(600, u'1'));
    ASSERT_EQ(s.sent.size(), 1);
    EXPECT_TRUE(s.sent[0].endsWith(QStringLiteral("1\001")));
    EXPECT_LE(s.wire.size(), 512);
}

TEST(IrcCommands, QueryShowsTheTextOnceAndNotWhenRefused)
{
    OfflineSession s;
    auto bob = s.addPriv(QStringLiteral("bob"));
    EXPECT_TRUE(s.irc.Execute(QStringLiteral("/query bob hi there")));
    EXPECT_EQ(bob->view.lines, QStringList{"<me> hi there"});
    EXPECT_EQ(s.sent, QStringList{"PRIVMSG bob :hi there"});

    // A window that is not open yet opens first and then shows the text as
    // it was sent.
    std::unique_ptr<OfflineSession::Priv> carol;
    // Called with query set when the target has no window yet. The handler creates the window so
    // the echoed text has a view to land in.
    s.irc.OnNewPrivWindow = [&](TTomIRC&, const QString& win, const QString&, const QString&, bool query) {
        EXPECT_TRUE(query);
        carol = s.addPriv(win);
    };
    EXPECT_TRUE(s.irc.Execute(QStringLiteral("/query carol /me waves")));
    ASSERT_TRUE(carol);
    EXPECT_EQ(carol->view.lines, QStringList{"<me> \002me\002 waves"});
    EXPECT_EQ(s.sent.last(), QStringLiteral("PRIVMSG carol :\001ACTION waves\001"));

    // A query line is one typed line: with a limit of one it goes out.
    OfflineSession f;
    auto dave = f.addPriv(QStringLiteral("dave"));
    // One line per second: a single query line must still pass.
    f.irc.setFloodLinesperSec(1);
    EXPECT_TRUE(f.irc.Execute(QStringLiteral("/query dave just one")));
    EXPECT_EQ(f.sent, QStringList{"PRIVMSG dave :just one"});
    EXPECT_EQ(dave->view.lines, QStringList{"<me> just one"});
    // No flood message was logged.
    EXPECT_TRUE(f.log.filter(QStringLiteral("Floodprotection")).isEmpty());

    // Refused because the send queue is full: nothing sent, nothing shown,
    // no window.
    OfflineSession g;
    g.feed(QStringLiteral(":srv 001 me :Welcome"));
    g.irc.setFloodLinesperSec(1);
    // After registration, /join lines beyond the burst wait in the queue. The loop keeps going
    // until kMaxLines are waiting.
    for (int i = 0; g.irc.SendQueueLength() < TSendQueue::kMaxLines; ++i)
        ASSERT_TRUE(g.irc.Execute(QStringLiteral("/join #x%1").arg(i))) << i;
    g.sent.clear();
    g.log.clear();
    // A full queue makes Execute return false. The single log entry is the flood message, with no
    // OnNewPrivWindow and no line sent.
    EXPECT_FALSE(g.irc.Execute(QStringLiteral("/query erin too much")));
    EXPECT_TRUE(g.sent.isEmpty());
    EXPECT_EQ(g.log.size(), 1) << g.log.join(u' ').toStdString();
    EXPECT_TRUE(g.log.join(u' ').contains(QStringLiteral("Floodprotection"))) << g.log.join(u' ').toStdString();
}

TEST(IrcCommands, NestedQueriesEndAtOnce)
{
    // A query whose text is a query whose text is a query ...: one window
    // and its text, the next query refused, no recursion without end.
    QString line;
    for (int i = 0; i < 20000; ++i)
        line += QStringLiteral("/query n%1 ").arg(i);
    line += QStringLiteral("hi");
    OfflineSession s;
    s.irc.setFloodLinesperSec(1);
    // Two levels: the outer query's text is run as a query itself, and only its "hi" goes out, to
    // b.
    EXPECT_TRUE(s.irc.Execute(QStringLiteral("/query a /query b hi")));
    EXPECT_EQ(s.sent, QStringList{"PRIVMSG b :hi"});
    s.sent.clear();
    s.log.clear();
    // Waits more than a second so the one-line-per-second limit allows a line again.
    Pump(1100);
    s.irc.Execute(line);
    // Nothing sent, at most two windows asked for, and the last entry is the /QUERY parameter
    // error. The nesting is refused at once.
    EXPECT_TRUE(s.sent.isEmpty());
    EXPECT_LE(s.log.filter(QStringLiteral("OnNewPrivWindow")).size(), 2);
    EXPECT_TRUE(s.log.last().contains(QStringLiteral("Parameter-Error  Syntax: /QUERY"))) << s.log.last().toStdString();
}

TEST(IrcCommands, VariablesAreExpandedOnce)
{
    // Values of variables may come from the server: the nick it gave us, the
    // name of the window's room or partner. Whatever they hold is text; a
    // variable name inside one is never expanded in turn, so a hostile
    // server cannot make us send the user's e-mail or addresses.
    struct Case {
        const char* name;
        const char* window; // typed into this window, or executed
        const char* typed;
        QStringList sent;
    };
    // The server sets our nick to the text "$EMAIL". Expected lines keep "$EMAIL" literally, so a
    // variable's value is never expanded again. In the "$IP" window, $TO becomes "$IP" and stays
    // so. Only the e-mail the user typed as $email is filled in.
    const Case cases[] = {
        {"the nick in a message", nullptr, "/msg bob I am $NICK", {"PRIVMSG bob :I am $EMAIL"}},
        {"the nick in a query", nullptr, "/query bob I am $NICK", {"PRIVMSG bob :I am $EMAIL"}},
        {"the nick typed into a window", "bob", "I am $nick", {"PRIVMSG bob :I am $EMAIL"}},
        {"a window named like a variable", "$IP", "for $TO", {"PRIVMSG $IP :for $IP"}},
        {"a query's text as typed into its window",
         nullptr,
         "/query bob /hi $to",
         {"PRIVMSG bob :hello bob from $EMAIL"}},
        {"a query's action", nullptr, "/query bob /me is $nick", {"PRIVMSG bob :\001ACTION is $EMAIL\001"}},
        {"what the user typed is expanded", nullptr, "/query bob mail $email", {"PRIVMSG bob :mail me@example.org"}},
    };
    for (const Case& c : cases) {
        OfflineSession s;
        s.irc.setEMail(QStringLiteral("me@example.org"));
        s.irc.setMacroLst({"/HI\005hello $1 from $NICK"});
        // The window is named after the row's window, or "bob" for executed rows.
        auto win = s.addPriv(QString::fromUtf8(c.window ? c.window : "bob"));
        s.feed(QStringLiteral(":me!u@h NICK :$EMAIL"));
        ASSERT_EQ(s.irc.Nick(), QStringLiteral("$EMAIL"));
        // The application's own variables get the same protection.
        QStringList seen;
        // The hook would turn $IP into "[app]". No expected line contains "[app]", so the hook
        // never reaches text that came from a variable's value.
        s.irc.OnExchangeVar = [&seen](TTomIRC&, QString& line, const QString&) {
            seen << line;
            line.replace(QStringLiteral("$IP"), QStringLiteral("[app]"), Qt::CaseInsensitive);
        };
        s.sent.clear();
        if (c.window)
            EXPECT_TRUE(s.irc.SendText(QString::fromUtf8(c.window), QString::fromUtf8(c.typed))) << c.name;
        else
            EXPECT_TRUE(s.irc.Execute(QString::fromUtf8(c.typed))) << c.name;
        EXPECT_EQ(s.sent, c.sent) << c.name;
        // The e-mail may reach the wire only in rows where the user typed $email.
        EXPECT_FALSE(s.wire.contains("example.org") && !QByteArray(c.typed).contains("$email")) << c.name;
    }
}

TEST(IrcCommands, DccSendTakesTheSizeOfAnExistingFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(1234, 'z'));
    f.close();
    // With no size, a non-numeric size or a negative size, the existing file's 1234 bytes are
    // used; a positive number is kept. Compare CommandTable, where a missing file passes "x" and
    // "100" through unchanged.
    const std::pair<const char*, const char*> cases[] = {{"", "1234"}, {" x", "1234"}, {" -5", "1234"}, {" 99", "99"}};
    for (const auto& [size, expect] : cases) {
        OfflineSession s;
        EXPECT_TRUE(s.irc.Execute(QStringLiteral("/dcc send bob ") + path + QLatin1String(size)));
        EXPECT_EQ(s.log, QStringList{Ev("OnDCCSend", {"1", "bob", "", "", path, expect})}) << size;
    }
    // A path with blanks, in quotes.
    const QString spaced = dir.filePath(QStringLiteral("my data.bin"));
    // A name with a blank, passed in quotes, reaches OnDCCSend whole and without the quotes.
    ASSERT_TRUE(QFile::copy(path, spaced));
    OfflineSession s;
    EXPECT_TRUE(s.irc.Execute(QStringLiteral("/dcc send bob \"") + spaced + QStringLiteral("\"")));
    EXPECT_EQ(s.log, QStringList{Ev("OnDCCSend", {"1", "bob", "", "", spaced, "1234"})});
}

TEST(IrcCommands, NotConnectedAndBlankLines)
{
    // A bare client with no session behind it is not connected.
    TTomIRC irc;
    irc.setNick(QStringLiteral("me"));
    QStringList messages;
    irc.OnSystemMessage = [&](TTomIRC&, const QString&, const QString&, const QString& m, TSystemMessageKind) {
        messages << m;
    };
    // A blank line succeeds, but commands fail while not connected, and neither produces a system
    // message.
    EXPECT_TRUE(irc.Execute(QStringLiteral("  \r\n")));
    EXPECT_FALSE(irc.Execute(QStringLiteral("/join #a")));
    EXPECT_FALSE(irc.Execute(QStringLiteral("/frob")));
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_FALSE(irc.IsConnected());
}

TEST(IrcSendQueue, PacesLinesByTheirCostOnAFakeClock)
{
    // The usual burst of five: five full lines at once, then one a second.
    TSendQueue q;
    // full is 510 bytes, near the 512-byte line limit; shortLine is one short command with its
    // line end.
    const QByteArray full(510, 'x'), shortLine("JOIN #x\r\n");
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(q.Push(full));
    QByteArray line;
    int sent = 0;
    // The first argument of Next is the current time in milliseconds. It hands out the next line
    // only while credit allows.
    while (q.Next(0, line))
        ++sent;
    // At time 0, five full lines leave and three wait.
    EXPECT_EQ(sent, 5);
    EXPECT_EQ(q.Count(), 3);
    EXPECT_GT(q.WaitMs(0), 0);
    // The next full line is allowed at 1000 ms, not at 500, and only one at a time. At 2000 ms
    // another one leaves, and the wait after it is just under a second.
    EXPECT_FALSE(q.Next(500, line));
    EXPECT_TRUE(q.Next(1000, line));
    EXPECT_FALSE(q.Next(1000, line));
    EXPECT_TRUE(q.Next(2000, line));
    EXPECT_GT(q.WaitMs(2000), 900);
    EXPECT_LE(q.WaitMs(2000), 1000);

    // Short lines cost less: more of them go in the same burst.
    TSendQueue s;
    for (int i = 0; i < 20; ++i)
        s.Push(shortLine);
    sent = 0;
    while (s.Next(0, line))
        ++sent;
    // Short lines cost less, so more than five but fewer than ten fit the burst.
    EXPECT_GT(sent, 5);
    EXPECT_LT(sent, 10);
    EXPECT_LT(TSendQueue::Cost(shortLine.size()), TSendQueue::Cost(full.size()));

    // Lines sent past the queue use up credit too; a cancelled queue is
    // empty; the queue is bounded.
    TSendQueue u;
    // Spend charges lines sent outside the queue. Five full lines use up the burst, so the pushed
    // line must wait.
    for (int i = 0; i < 5; ++i)
        u.Spend(0, full.size());
    u.Push(full);
    EXPECT_FALSE(u.Next(0, line));
    u.Clear();
    EXPECT_EQ(u.Count(), 0);
    // WaitMs returns -1 when nothing waits.
    EXPECT_EQ(u.WaitMs(0), -1);
    // Push refuses any line beyond kMaxLines.
    for (int i = 0; i < TSendQueue::kMaxLines; ++i)
        ASSERT_TRUE(u.Push(shortLine));
    EXPECT_FALSE(u.Push(shortLine));
}

TEST(IrcCommands, LinesBeyondTheBurstWaitInTheQueueAndLeaveInOrder)
{
    OfflineSession s;
    QList<int> waiting;
    // OnSendQueue reports the number of waiting lines each time it changes.
    s.irc.OnSendQueue = [&](TTomIRC&, int n) { waiting << n; };
    // Registration goes out at once, whatever its length.
    for (int i = 1; i <= 8; ++i)
        EXPECT_TRUE(s.irc.Execute(QStringLiteral("/join #r%1").arg(i)));
    EXPECT_EQ(s.sent.size(), 8);
    EXPECT_EQ(s.irc.SendQueueLength(), 0);

    // Once registered, a burst goes at once and the rest waits: nothing is
    // refused, nothing reported as a flood.
    s.feed(QStringLiteral(":srv 001 me :Welcome"));
    s.sent.clear();
    s.log.clear();
    QStringList typed;
    for (int i = 1; i <= 12; ++i) {
        typed << QStringLiteral("PRIVMSG #room :line %1 of a long paste that fills the better part of a line").arg(i);
        EXPECT_TRUE(s.irc.Execute(QStringLiteral("/msg #room line %1 of a long paste that fills the better part of "
                                                 "a line")
                                      .arg(i)));
    }
    // After registration, between five and eleven of the twelve lines leave at once. The rest
    // wait, and the last report matches the queue length.
    const qsizetype atOnce = s.sent.size();
    EXPECT_GE(atOnce, 5);
    EXPECT_LT(atOnce, 12);
    EXPECT_EQ(s.irc.SendQueueLength(), 12 - atOnce);
    ASSERT_FALSE(waiting.isEmpty());
    EXPECT_EQ(waiting.last(), 12 - atOnce);
    EXPECT_TRUE(s.log.filter(QStringLiteral("Floodprotection")).isEmpty());

    // A PING is answered past the waiting lines.
    s.feed(QStringLiteral("PING :irc.test"));
    EXPECT_EQ(s.sent.last(), QStringLiteral("PONG irc.test"));
    // Removed so the remaining lines can be compared with typed.
    s.sent.removeLast();

    // The rest follows, complete and in order.
    ASSERT_TRUE(WaitFor([&] { return s.sent.size() == 12; }, 20000)) << s.sent.size();
    EXPECT_EQ(s.sent, typed);
    EXPECT_EQ(waiting.last(), 0);

    // Cancelled: what waited never goes.
    for (int i = 1; i <= 12; ++i)
        s.irc.Execute(QStringLiteral("/msg #room again %1").arg(i));
    const qsizetype before = s.sent.size();
    ASSERT_GT(s.irc.SendQueueLength(), 0);
    // Cancelling empties the queue, reports zero, and nothing more is sent in the next 1.5
    // seconds.
    s.irc.CancelSendQueue();
    EXPECT_EQ(s.irc.SendQueueLength(), 0);
    EXPECT_EQ(waiting.last(), 0);
    Pump(1500);
    EXPECT_EQ(s.sent.size(), before);

    // A QUIT goes at once and ends what waited.
    for (int i = 1; i <= 12; ++i)
        s.irc.Execute(QStringLiteral("/msg #room more %1").arg(i));
    ASSERT_GT(s.irc.SendQueueLength(), 0);
    // QUIT is sent at once and the lines still waiting are dropped.
    EXPECT_TRUE(s.irc.Execute(QStringLiteral("/quit bye")));
    EXPECT_EQ(s.sent.last(), QStringLiteral("QUIT :bye"));
    EXPECT_EQ(s.irc.SendQueueLength(), 0);
}

TEST(IrcCommands, OutgoingEncoding)
{
    OfflineSession s;
    // By default the text is sent as UTF-8.
    s.irc.Execute(QStringLiteral("/msg bob gr\u00fc\u00df \u20ac"));
    EXPECT_EQ(s.wire, QByteArray("PRIVMSG bob :gr\xc3\xbc\xc3\x9f \xe2\x82\xac\r\n"));
    s.wire.clear();
    // In ANSI mode each character becomes one byte, and a character with no mapping is sent as
    // '?'.
    s.irc.setOutputAnsi(true);
    s.irc.Execute(QStringLiteral("/msg bob gr\u00fc\u00df \u20ac \u4e2d"));
    EXPECT_EQ(s.wire, QByteArray("PRIVMSG bob :gr\xfc\xdf \x80 ?\r\n"));
}

TEST(IrcReceivedText, NeverRunsAsACommand)
{
    // What a stranger can put in front of us, and the only lines that may
    // answer it. The texts would run commands (and send the user's e-mail
    // and addresses away) if they reached the command interpreter.
    const struct {
        const char* name;
        QStringList lines;
        QStringList sent;
    } cases[] = {
        {"ping with commands after character 5",
         {":mallory!u@h PRIVMSG me :\001PING 1\005/RFC PRIVMSG mallory :$EMAIL $IP\005/QUIT\001"},
         {"NOTICE mallory :\001PING 1\005/RFC PRIVMSG mallory :$EMAIL $IP\005/QUIT\001"}},
        {"ping asking for a file",
         {":mallory!u@h PRIVMSG me :\001PING \005/DCC SEND mallory /etc/passwd\005/JOIN #evil"},
         {"NOTICE mallory :\001PING \005/DCC SEND mallory /etc/passwd\005/JOIN #evil\001"}},
        {"ping with CTCP bytes and a macro name",
         {":mallory!u@h PRIVMSG me :\001PING /HI $NICK\001\001x"},
         {"NOTICE mallory :\001PING /HI $NICKx\001"}},
        {"ping without a time stamp", {":mallory!u@h PRIVMSG me :\001PING"}, {"NOTICE mallory :\001PING\001"}},
        {"version from a nick with character 5",
         {":mal\005/QUIT!u@h PRIVMSG me :\001VERSION"},
         {"NOTICE mal\005/QUIT :\001VERSION Talvo\001"}},
        {"mode change in a room whose name holds commands",
         {":op!u@h MODE #trap\005/QUIT +k secret"},
         {"MODE #trap\005/QUIT"}},
        {"mode change without argument", {":op!u@h MODE #trap\005/QUIT +i"}, {"MODE #trap\005/QUIT"}},
        {"welcome with rooms to join", {":srv 001 me :Welcome"}, {"JOIN #a,#b"}},
        {"own nick confirmed with character 5", {":me!u@h NICK :me\005/QUIT"}, {}},
        {"action, sound and a query",
         {":mallory!u@h PRIVMSG #trap\005/QUIT :\001ACTION /quit", ":mallory!u@h PRIVMSG me :/quit"},
         {}},
    };
    // The interpreter counter must be unchanged and only the listed lines sent. PING text is
    // returned as it came, character 5 included, with any inner \001 bytes removed. A mode change
    // in our room only triggers a MODE query. The welcome sends only the configured JOIN.
    for (const auto& c : cases) {
        OfflineSession s;
        s.irc.setVersionResult(QStringLiteral("Talvo"));
        s.irc.setEMail(QStringLiteral("me@example.org"));
        // The welcome row expects exactly this JOIN.
        s.irc.setJoinOnConnect(QStringLiteral("#a,#b"));
        // A macro whose body is /quit; the third row's "/HI" must not set it off.
        s.irc.setMacroLst({"/HI\005/quit"});
        // A room whose name holds character 5 and "/QUIT", with "@op" among its members.
        auto trap = s.addRoom(QStringLiteral("#trap\005/QUIT"), {"me", "@op"});
        // Counts command-interpreter runs; received text must never add to it.
        const quint64 runs = s.irc.InterpreterRuns();
        for (const QString& l : c.lines)
            s.feed(l);
        EXPECT_EQ(s.irc.InterpreterRuns(), runs) << c.name;
        EXPECT_EQ(s.sent, c.sent) << c.name;
        // No DCC send was started.
        EXPECT_FALSE(s.log.join(u' ').contains(QStringLiteral("OnDCCSend"))) << c.name;
    }

    // The name of a window comes from the server too: as the $TO of a
    // typed line it is text, not a second command.
    OfflineSession s;
    auto trap = s.addRoom(QStringLiteral("#trap\005/QUIT"));
    // $to takes the window name as text. The expected line shows character 5 dropped from the
    // expanded text, while the target keeps the name as it is.
    s.irc.SendText(QStringLiteral("#trap\005/QUIT"), QStringLiteral("this is $to"));
    EXPECT_EQ(s.sent, QStringList{"PRIVMSG #trap\005/QUIT :this is #trap/QUIT"});
    // So do the nicks a window picks from its member list to ask about.
    s.sent.clear();
    // WHO for a member and a CTCP PING are sent directly, without going through the interpreter.
    const quint64 runs = s.irc.InterpreterRuns();
    trap->chat->RequestFullName(QStringLiteral("mal\005/QUIT"));
    s.irc.SendCTCPPing(QStringLiteral("mal\005/QUIT"));
    EXPECT_EQ(s.irc.InterpreterRuns(), runs);
    ASSERT_EQ(s.sent.size(), 2);
    EXPECT_EQ(s.sent[0], QStringLiteral("WHO mal\005/QUIT"));
    EXPECT_TRUE(s.sent[1].startsWith(QStringLiteral("PRIVMSG mal\005/QUIT :\001PING "))) << s.sent[1].toStdString();
}

TEST(IrcReceivedText, AutomaticRepliesHaveTheirOwnBudget)
{
    QStringList diag;
    // Diagnostics are captured into diag. The sink is reset at the end because the lambda holds
    // diag by reference.
    SetDebugSink([&](const QString& l) { diag << l; });
    OfflineSession s;
    s.irc.setVersionResult(QStringLiteral("v"));
    // Mode queries are asked only for a room we are in.
    auto room = s.addRoom(QStringLiteral("#room"));
    // Strangers ask in a burst: a few answers, the rest (mode queries too)
    // dropped quietly but for one diagnostic.
    for (int i = 0; i < 10; ++i)
        s.feed(QStringLiteral(":m%1!u@h PRIVMSG me :\001VERSION").arg(i));
    for (int i = 0; i < 5; ++i)
        s.feed(QStringLiteral(":op!u@h MODE #room +k k%1").arg(i));
    EXPECT_EQ(s.sent, (QStringList{"NOTICE m0 :\001VERSION v\001", "NOTICE m1 :\001VERSION v\001",
                                   "NOTICE m2 :\001VERSION v\001"}));
    EXPECT_EQ(diag.size(), 1);
    // None of it counted against what the user may type.
    for (int i = 1; i <= 5; ++i)
        EXPECT_TRUE(s.irc.Execute(QStringLiteral("/msg bob line %1").arg(i)));
    EXPECT_EQ(s.sent.size(), 8);
    EXPECT_FALSE(s.log.join(u' ').contains(QStringLiteral("Floodprotection")));
    // In the next second there are answers again.
    Pump(1100);
    s.feed(QStringLiteral(":m!u@h PRIVMSG me :\001PING 5"));
    EXPECT_EQ(s.sent.last(), QStringLiteral("NOTICE m :\001PING 5\001"));
    SetDebugSink({});
}

TEST(IrcCtcp, TimeDateText)
{
    const QDate day(2025, 1, 5);
    const QTime time(14, 3, 9);
    // The format is weekday, day without a leading zero, month, year, time, then "GMT" for UTC or
    // a signed hhmm offset. For example, -5 h 30 min gives "-0530".
    EXPECT_EQ(TTomIRC::CtcpDateText(QDateTime(day, time, Qt::OffsetFromUTC, 3600)),
              QStringLiteral("Sun, 5 Jan 2025 14:03:09 +0100"));
    EXPECT_EQ(TTomIRC::CtcpDateText(QDateTime(day, time, Qt::UTC)), QStringLiteral("Sun, 5 Jan 2025 14:03:09 GMT"));
    EXPECT_EQ(
        TTomIRC::CtcpDateText(QDateTime(QDate(2024, 12, 31), QTime(0, 0, 0), Qt::OffsetFromUTC, -(5 * 3600 + 1800))),
        QStringLiteral("Tue, 31 Dec 2024 00:00:00 -0530"));
}

TEST(IrcCtcp, TimeRequestIsAnsweredWithTheLocalTime)
{
    OfflineSession s;
    s.feed(QStringLiteral(":bob!u@h PRIVMSG me :\001TIME\001"));
    ASSERT_EQ(s.sent.size(), 1);
    // The local time varies, so only the shape of the TIME reply is checked.
    static const QRegularExpression re(QStringLiteral(
        "^NOTICE bob :\001TIME (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [1-9]\\d? [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d "
        "(GMT|[+-]\\d{4})\001$"));
    EXPECT_TRUE(re.match(s.sent[0]).hasMatch()) << s.sent[0].toStdString();
}

TEST(IrcCtcp, SendCtcpPingCarriesLocalSeconds)
{
    OfflineSession s;
    s.irc.SendCTCPPing(QStringLiteral("bob"));
    ASSERT_EQ(s.sent.size(), 1);
    const QString prefix = QStringLiteral("PRIVMSG bob :\001PING ");
    ASSERT_TRUE(s.sent[0].startsWith(prefix));
    const qint64 stamp = s.sent[0].mid(prefix.size()).chopped(1).toLongLong();
    // The stamp must be within two seconds of LocalEpochSeconds.
    EXPECT_NEAR(double(stamp), double(TTomIRC::LocalEpochSeconds()), 2.0);
}

} // namespace

// echo-message coming or going while our lines wait in the send queue:
// whether the server shows a line back is decided when it leaves, so each
// line shows exactly once.
TEST(IrcSendQueue, EchoChangingWhileLinesWaitShowsEachLineOnce)
{
    // Each wait gives up after 20 seconds.
    constexpr int kWait = 20000;
    for (const bool echoComes : {true, false}) {
        SCOPED_TRACE(echoComes ? "echo comes" : "echo goes");
        OfflineSession s;
        auto room = s.addRoom(QStringLiteral("#r"), {QStringLiteral("me")});
        // With one line allowed at once, later lines wait in the queue.
        s.irc.setFloodLinesperSec(1); // one line at once, then about one a second
        s.feed(QStringLiteral(":srv 001 me :Welcome"));
        const QString req = QStringLiteral("CAP REQ :echo-message");
        // The CAP REQ waits in the queue like any line. acked waits until it is sent, then feeds
        // the ACK and returns whether echo-message is on.
        const auto acked = [&] {
            if (!WaitFor([&] { return s.sent.contains(req); }, kWait))
                return false;
            s.feed(QStringLiteral(":srv CAP me ACK :echo-message"));
            return s.irc.Caps().Has(cap_EchoMessage);
        };
        // What the server echoes: each line sent after it took the request.
        QStringList echoed;
        // Plays the server: each PRIVMSG to #r sent from the request onward is fed back once from
        // our prefix. echoed keeps repeated calls from echoing a line twice.
        const auto echoSent = [&] {
            for (const QString& l : s.sent.mid(s.sent.indexOf(req)))
                if (l.startsWith(QLatin1String("PRIVMSG #r :")) && !echoed.contains(l)) {
                    echoed << l;
                    s.feed(QStringLiteral(":me!u@h ") + l);
                }
        };
        // 380 padding characters make each line cost fully, so lines queue behind one another.
        const QString pad(380, u'x'); // full-cost lines: they wait their turn
        const auto text = [&](int i) { return QStringLiteral("line%1 ").arg(i) + pad; };
        if (echoComes) {
            // A line goes, the request waits, two lines wait behind it: they
            // leave when the server echoes.
            ASSERT_TRUE(s.irc.SendText(QStringLiteral("#r"), text(1)));
            s.feed(QStringLiteral(":srv CAP me NEW :echo-message"));
            ASSERT_FALSE(s.sent.contains(req)); // the request waits
            ASSERT_TRUE(s.irc.SendText(QStringLiteral("#r"), text(2)));
            ASSERT_TRUE(s.irc.SendText(QStringLiteral("#r"), text(3)));
            ASSERT_TRUE(acked());
            ASSERT_GE(s.irc.SendQueueLength(), 1); // lines still wait
        } else {
            // Echoed lines, then the server stops echoing while two wait.
            s.feed(QStringLiteral(":srv CAP me NEW :echo-message"));
            ASSERT_TRUE(acked());
            for (int i = 1; i <= 3; ++i)
                ASSERT_TRUE(s.irc.SendText(QStringLiteral("#r"), text(i)));
            ASSERT_GE(s.irc.SendQueueLength(), 1);
            echoSent();
            // The server stops echoing while lines still wait. Those lines leave later and must be
            // shown locally.
            s.feed(QStringLiteral(":srv CAP me DEL :echo-message"));
            ASSERT_FALSE(s.irc.Caps().Has(cap_EchoMessage));
        }
        ASSERT_TRUE(WaitFor([&] { return s.irc.SendQueueLength() == 0; }, kWait));
        if (echoComes)
            echoSent();
        // Each of the three lines appears exactly once in the room's view.
        for (int i = 1; i <= 3; ++i)
            EXPECT_EQ(room->view.lines.count(QStringLiteral("<me> ") + text(i)), 1)
                << i << ' ' << room->view.lines.join(u'|').left(300).toStdString();
    }
}
