// Chat objects bound to their controls: input keys and history, registering
// with the session, controls and sessions that go away, and the member list
// store.
#include "ircfakes.h"

#include "testtree.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QDir>

namespace {

TEST(IrcChatInput, ControlKeysInsertCodesAtTheCaret)
{
    OfflineSession s;
    auto room = s.addRoom(QStringLiteral("#room"));
    // Binding the fake memo to the room's chat installs the chat's key handler on it
    // (GetKeyHandler, checked in a later test), so HandleKey calls here reach the chat and not
    // only the memo.
    FakeInput memo;
    room->chat->setInputMemo(&memo);
    const struct {
        int key;
        const char* inserted;
    } cases[] = {{Qt::Key_A, "\001ACTION "}, {Qt::Key_B, "\002"}, {Qt::Key_I, "\026"},
                 {Qt::Key_K, "\003"},        {Qt::Key_S, "\022"}, {Qt::Key_U, "\037"}};
    // Each case starts from "ab" with the caret between the letters, so the code must land at
    // position 1 and the caret move past it by the code's length; Ctrl+A, for example, inserts the
    // eight characters "\001ACTION " and leaves the caret at 1 + 8 = 9.
    for (const auto& c : cases) {
        memo.text = QStringLiteral("ab");
        memo.caret = 1;
        // HandleKey returns true only when the chat took the key; a false return leaves the key to
        // the memo.
        EXPECT_TRUE(memo.HandleKey(c.key, Qt::ControlModifier)) << c.key;
        EXPECT_EQ(memo.text, u'a' + QString::fromUtf8(c.inserted) + u'b');
        EXPECT_EQ(memo.caret, 1 + int(strlen(c.inserted)));
    }
    memo.text = QStringLiteral("ab");
    // A caret at 0 checks insertion at the very start, giving the code followed by "ab".
    memo.caret = 0;
    memo.HandleKey(Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(memo.text, QStringLiteral("\002ab"));
    // Other control keys and plain letters are the memo's own.
    EXPECT_FALSE(memo.HandleKey(Qt::Key_X, Qt::ControlModifier));
    EXPECT_FALSE(memo.HandleKey(Qt::Key_B, Qt::NoModifier));
    // Inserting codes only edits the memo's text; nothing is sent to the session.
    EXPECT_TRUE(s.sent.isEmpty());
}

TEST(IrcChatInput, EnterSendsEveryLineAndKeepsAHistory)
{
    OfflineSession s;
    auto room = s.addRoom(QStringLiteral("#room"));
    FakeInput memo;
    room->chat->setInputMemo(&memo);

    // A control code between spaces still counts as blank, so Enter is not taken and nothing goes
    // out.
    memo.SetText(QStringLiteral(" \002 "));
    EXPECT_FALSE(memo.HandleKey(Qt::Key_Return, Qt::NoModifier)); // blank: the key passes
    EXPECT_TRUE(s.sent.isEmpty());

    // Each line of a multi-line text goes out as its own PRIVMSG and shows as its own "<me>" line,
    // while the history keeps the whole text as a single entry.
    memo.SetText(QStringLiteral("first\nsecond"));
    EXPECT_TRUE(memo.HandleKey(Qt::Key_Return, Qt::NoModifier));
    EXPECT_EQ(s.sent, (QStringList{"PRIVMSG #room :first", "PRIVMSG #room :second"}));
    EXPECT_EQ(room->view.lines, (QStringList{"<me> first", "<me> second"}));
    EXPECT_TRUE(memo.text.isEmpty());
    // A text that starts with "/" is a command: "/join #x" goes out as a raw JOIN, not as a
    // message to the room.
    memo.SetText(QStringLiteral("/join #x"));
    EXPECT_TRUE(memo.HandleKey(Qt::Key_Enter, Qt::NoModifier));
    EXPECT_EQ(s.sent.last(), QStringLiteral("JOIN #x"));
    EXPECT_EQ(room->chat->History(), (QStringList{"first\nsecond", "/join #x"}));
    // With two entries the index points at the newest, 1, so the first Up shows that entry instead
    // of stepping past it.
    EXPECT_EQ(room->chat->HistoryIndex(), 1);

    // Up walks back and stops at the oldest entry; Down walks forward.
    EXPECT_TRUE(memo.HandleKey(Qt::Key_Up, Qt::NoModifier));
    EXPECT_EQ(memo.text, QStringLiteral("/join #x"));
    // PageUp walks the history just as Up does.
    EXPECT_TRUE(memo.HandleKey(Qt::Key_PageUp, Qt::NoModifier));
    EXPECT_EQ(memo.text, QStringLiteral("first\nsecond"));
    // At the oldest entry Up keeps the text and still reports the key as taken.
    EXPECT_TRUE(memo.HandleKey(Qt::Key_Up, Qt::NoModifier));
    EXPECT_EQ(memo.text, QStringLiteral("first\nsecond"));
    EXPECT_TRUE(memo.HandleKey(Qt::Key_Down, Qt::NoModifier));
    EXPECT_EQ(memo.text, QStringLiteral("/join #x"));
    // PageDown at the newest entry is not taken and leaves the text unchanged.
    EXPECT_FALSE(memo.HandleKey(Qt::Key_PageDown, Qt::NoModifier));
    EXPECT_EQ(memo.text, QStringLiteral("/join #x"));
}

TEST(IrcChatInput, EscapeCancelsAPasteStillWaitingToBeSent)
{
    OfflineSession s;
    auto room = s.addRoom(QStringLiteral("#room"));
    FakeInput memo;
    room->chat->setInputMemo(&memo);
    // Nothing waits: the key is the memo's.
    EXPECT_FALSE(memo.HandleKey(Qt::Key_Escape, Qt::NoModifier));

    // The welcome reply registers the session, so the paste goes through its send queue, which
    // lets only part of the 30 lines out at once.
    s.feed(QStringLiteral(":srv 001 me :Welcome"));
    QStringList paste;
    for (int i = 1; i <= 30; ++i)
        paste << QStringLiteral("pasted line %1").arg(i);
    memo.SetText(paste.join(u'\n'));
    EXPECT_TRUE(memo.HandleKey(Qt::Key_Return, Qt::NoModifier));
    const qsizetype sent = s.sent.size();
    ASSERT_LT(sent, 30);
    EXPECT_EQ(s.irc.SendQueueLength(), 30 - sent);
    // Every line shows as typed, whether it left yet or not.
    EXPECT_EQ(room->view.lines.size(), 30);

    // Escape is taken now because lines are waiting, and it empties the queue.
    EXPECT_TRUE(memo.HandleKey(Qt::Key_Escape, Qt::NoModifier));
    EXPECT_EQ(s.irc.SendQueueLength(), 0);
    // Pumping 1.2 seconds of events would let queued lines leave if any were still there; the
    // unchanged count shows the queue was dropped, not merely delayed.
    Pump(1200);
    EXPECT_EQ(s.sent.size(), sent);
    EXPECT_EQ(s.sent.last(), QStringLiteral("PRIVMSG #room :pasted line %1").arg(sent));
}

TEST(IrcChatInput, EmptyHistoryLeavesArrowKeysToTheMemo)
{
    // A private chat with no session and no history yet.
    TPrivChat chat;
    FakeInput memo;
    chat.setInputMemo(&memo);
    // With an empty history Up and Down are not taken, so the memo can move its caret itself.
    EXPECT_FALSE(memo.HandleKey(Qt::Key_Up, Qt::NoModifier));
    EXPECT_FALSE(memo.HandleKey(Qt::Key_Down, Qt::NoModifier));
    // Without a session Enter still clears and records the line.
    memo.SetText(QStringLiteral("hi"));
    EXPECT_TRUE(memo.HandleKey(Qt::Key_Return, Qt::NoModifier));
    EXPECT_TRUE(memo.text.isEmpty());
}

TEST(IrcChatBinding, ControlsAndSessionsThatGoAway)
{
    // Session and room are on the heap so that each can be destroyed at a chosen moment while the
    // other is checked.
    auto s = std::make_unique<OfflineSession>();
    auto room = std::make_unique<TRoomChat>();
    room->setNickorRoomName(QStringLiteral("#room"));
    {
        FakeView view;
        FakeInput memo;
        FakeUserList list;
        room->setOutputColorMemo(&view);
        room->setInputMemo(&memo);
        room->setUserList(&list);
        room->setIRC(&s->irc);
        s->feed(QStringLiteral(":bob!u@h PRIVMSG #room :one"));
        EXPECT_EQ(view.lines, QStringList{"<bob> one"});
    }
    // The window's controls are gone; lines and member changes still work.
    EXPECT_EQ(room->OutputColorMemo(), nullptr);
    EXPECT_EQ(room->InputMemo(), nullptr);
    EXPECT_EQ(room->UserList(), nullptr);
    // These lines and the JOIN reach a room whose controls are gone; nothing may touch the
    // destroyed controls.
    s->feed(QStringLiteral(":bob!u@h PRIVMSG #room :two"));
    s->feed(QStringLiteral(":bob!u@h JOIN #room"));

    // A memo that outlives its chat object no longer calls into it.
    FakeInput memo;
    room->setInputMemo(&memo);
    EXPECT_TRUE(memo.GetKeyHandler() != nullptr);
    auto priv = std::make_unique<TPrivChat>();
    // setIRC registers a private chat with the session, as PrivChatCount shows.
    priv->setIRC(&s->irc);
    EXPECT_EQ(s->irc.PrivChatCount(), 1);

    // Moving a chat to another session re-registers it.
    OfflineSession other;
    // Setting another session unregisters the room from the first one and registers it with the
    // new one: counts 0 and 1.
    room->setIRC(&other.irc);
    EXPECT_EQ(s->irc.RoomChatCount(), 0);
    EXPECT_EQ(other.irc.RoomChatCount(), 1);
    // A lookup by "#ROOM" finds the room named "#room", so room lookup ignores case.
    EXPECT_EQ(other.irc.FindRoomChat(QStringLiteral("#ROOM")), 0);
    // Destroying the room removes the memo's handler and unregisters the room, so a later Enter is
    // left to the memo.
    room.reset();
    EXPECT_FALSE(memo.GetKeyHandler() != nullptr);
    EXPECT_EQ(other.irc.RoomChatCount(), 0);
    EXPECT_FALSE(memo.HandleKey(Qt::Key_Return, Qt::NoModifier));

    // A session that goes away leaves its chats detached, not dangling.
    s.reset();
    EXPECT_EQ(priv->IRC(), nullptr);
    priv->setIRC(nullptr);
    priv->AddLine(QStringLiteral("x"), QStringLiteral("y"));
}

TEST(IrcChatBinding, SelfIsOperatorAndFullNameRequest)
{
    OfflineSession s;
    // The room starts with alice and our own nick as members, neither marked as operator.
    auto room = s.addRoom(QStringLiteral("#room"), {"alice", "me"});
    EXPECT_FALSE(room->chat->SelfIsOperator());
    // A +o mode on our own nick makes SelfIsOperator true.
    s.feed(QStringLiteral(":srv MODE #room +o me"));
    EXPECT_TRUE(room->chat->SelfIsOperator());
    // RequestFullName sends WHO and stays pending until a 352 reply names exactly that nick.
    room->chat->RequestFullName(QStringLiteral("alice"));
    EXPECT_TRUE(room->chat->FullNamePending());
    EXPECT_EQ(s.sent.last(), QStringLiteral("WHO alice"));
    s.feed(QStringLiteral(":srv 352 me #room ~al host srv ALICE H :0 Alice")); // another nick: not the answer
    EXPECT_TRUE(room->chat->FullNamePending());
    s.feed(QStringLiteral(":srv 352 me #room ~al host srv alice H :0 Alice"));
    EXPECT_FALSE(room->chat->FullNamePending());
    // The matching reply fires OnFullName with the room, the nick, and the user and host fields of
    // the 352 line.
    EXPECT_TRUE(s.log.contains(QStringLiteral("OnFullName(#room|alice|~al|host)")));
}

TEST(IrcChatBinding, PrivateChatReportsOnlyOthersLines)
{
    OfflineSession s;
    auto alice = s.addPriv(QStringLiteral("alice"));
    // Our own /msg shows in the view but raises no OnIncommingMessage; only alice's line does, and
    // her empty PRIVMSG produces no entry at all.
    s.irc.Execute(QStringLiteral("/msg alice mine"));
    s.feed(QStringLiteral(":alice!u@h PRIVMSG me :theirs"));
    s.feed(QStringLiteral(":alice!u@h PRIVMSG me :"));
    EXPECT_EQ(s.log,
              (QStringList{"View(alice|<me> mine)", "OnIncommingMessage(alice|theirs)", "View(alice|<alice> theirs)"}));
    // Without a view the chat reports nothing.
    alice->chat->setOutputColorMemo(nullptr);
    s.log.clear();
    s.feed(QStringLiteral(":alice!u@h PRIVMSG me :unseen"));
    EXPECT_TRUE(s.log.isEmpty());
}

TEST(IrcUserList, IndexedStoreFindsWholeItemsWithoutRegardToCase)
{
    FakeUserList l;
    l.AddItem(QStringLiteral("Bob"));
    l.AddItem(QStringLiteral("@alice"));
    // Items that differ only in case are stored separately, so the count is 3.
    l.AddItem(QStringLiteral("bob")); // a second item may be equal
    EXPECT_EQ(l.Count(), 3);
    // FindItem matches whole items ignoring case and returns the stored spelling; of two equal
    // items the first one added is found.
    EXPECT_EQ(l.FindItem(QStringLiteral("BOB")), QStringLiteral("Bob"));
    // A prefix sign belongs to the item, so "alice" does not match "@alice".
    EXPECT_TRUE(l.FindItem(QStringLiteral("alice")).isNull());
    EXPECT_EQ(l.FindItem(QStringLiteral("@ALICE")), QStringLiteral("@alice"));
    EXPECT_TRUE(l.FindItem(QStringLiteral("bo")).isNull());
    // RemoveItem removes the first match, "Bob", so the later "bob" remains to be found.
    EXPECT_TRUE(l.RemoveItem(QStringLiteral("BOB")));
    EXPECT_EQ(l.FindItem(QStringLiteral("bob")), QStringLiteral("bob"));
    EXPECT_TRUE(l.RemoveItem(QStringLiteral("bob")));
    // Removing an item that is not there returns false.
    EXPECT_FALSE(l.RemoveItem(QStringLiteral("bob")));
    EXPECT_EQ(l.Items(), QStringList{"@alice"});
    l.Clear();
    EXPECT_EQ(l.Count(), 0);
    EXPECT_TRUE(l.Items().isEmpty());
}

TEST(IrcUserList, NamesReplyIsOneUpdate)
{
    OfflineSession s;
    auto room = s.addRoom(QStringLiteral("#big"));
    QString names;
    for (int i = 0; i < 500; ++i)
        names += QStringLiteral("user%1 ").arg(i);
    // The 353 reply holds 501 names, the last one a case variant of user7; the whole reply lands
    // in the list as one update, not one per name.
    s.feed(QStringLiteral(":srv 353 me = #big :") + names + QStringLiteral("USER7"));
    EXPECT_EQ(room->list.Count(), 500); // USER7 is user7
    EXPECT_EQ(room->list.updates, 1);
}

} // namespace

TEST(IrcChatLog, RoomMessagesAreLoggedUnderTheRoomName)
{
    TestTree t;
    TRoomChat room;
    room.setNickorRoomName(QStringLiteral("#talk"));
    // A directory is set but logging is off, so AddLine writes no file.
    room.setProtokollfileDir(t.path(QStringLiteral("files")));
    room.AddLine(QStringLiteral("anna!a@host"), QStringLiteral("not logged yet"));
    EXPECT_FALSE(t.exists(QStringLiteral("files/#talk.txt")));
    // Switching logging on creates "#talk.txt" at once, beginning with a byte-order mark and a
    // header line.
    room.setEnableProtokoll(true);
    // The log opens at once with its header, then takes every message.
    EXPECT_TRUE(t.read(QStringLiteral("files/#talk.txt")).startsWith("\xEF\xBB\xBF\x02 --------- "));
    room.AddLine(QStringLiteral("anna!a@host"), QStringLiteral("\x02hello"));
    const QList<QByteArray> lines = t.read(QStringLiteral("files/#talk.txt")).split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[1], QByteArray("<anna>\x02hello\r"));
    // Without a directory logging cannot be switched on.
    TRoomChat other;
    other.setNickorRoomName(QStringLiteral("#x"));
    // Without a directory the request to log is refused and EnableProtokoll stays false.
    other.setEnableProtokoll(true);
    EXPECT_FALSE(other.EnableProtokoll());
}

TEST(IrcChatLog, EveryCharacterIsKeptAndOldLogsAreNotMixed)
{
    // Characters beyond Latin-1 and one that takes four UTF-8 bytes, so any 8-bit encoding on the
    // way would lose something visible.
    const QString text = QStringLiteral("\u041f\u0440\u0438\u0432\u0435\u0442 \u4e16\u754c \u20ac") +
                         QString::fromUtf8("\xF0\x9F\x98\x80");
    const QByteArray bom("\xEF\xBB\xBF");
    // An old log has no byte-order mark and holds bytes that are not valid UTF-8, so UTF-8 lines
    // must not be appended to it.
    const QByteArray legacy("\x02 --------- old\r\n<anna>gr\xfc\xdf\r\n");
    const struct {
        const char* name;
        std::vector<std::pair<const char*, QByteArray>> before; // files already there
        const char* logTo;                                      // where the new lines go
    } cases[] = {
        {"a new log", {}, "#talk.txt"},
        {"an empty file", {{"#talk.txt", QByteArray()}}, "#talk.txt"},
        {"a log of ours", {{"#talk.txt", bom + "\x02 --------- earlier\r\n"}}, "#talk.txt"},
        {"an old Windows-1252 log", {{"#talk.txt", legacy}}, "#talk.utf8.txt"},
        {"both taken by old logs", {{"#talk.txt", legacy}, {"#talk.utf8.txt", legacy}}, "#talk.utf8-2.txt"},
        {"an old log beside a new one", {{"#talk.txt", legacy}, {"#talk.utf8.txt", bom}}, "#talk.utf8.txt"},
    };
    // A log of ours, an empty file or no file is written in place; an old log sends the lines to
    // "#talk.utf8.txt", and to "#talk.utf8-2.txt" when that one is old too.
    for (const auto& c : cases) {
        TestTree t;
        for (const auto& [name, data] : c.before)
            t.write(QStringLiteral("files/") + QLatin1String(name), data);
        {
            // The room lives only in this block, so its log is closed before the files are read.
            TRoomChat room;
            room.setNickorRoomName(QStringLiteral("#talk"));
            room.setProtokollfileDir(t.path(QStringLiteral("files")));
            room.setEnableProtokoll(true);
            room.AddLine(QStringLiteral("bob!b@h"), text);
            EXPECT_TRUE(room.EnableProtokoll()) << c.name;
        }
        // What was there is unchanged.
        for (const auto& [name, data] : c.before) {
            if (QLatin1String(name) == QLatin1String(c.logTo))
                continue;
            EXPECT_EQ(t.read(QStringLiteral("files/") + QLatin1String(name)), data) << c.name << " " << name;
        }
        const QByteArray log = t.read(QStringLiteral("files/") + QLatin1String(c.logTo));
        EXPECT_TRUE(log.startsWith(bom)) << c.name;
        // Exactly one byte-order mark, even when continuing a file that already starts with one.
        EXPECT_EQ(log.count(bom), 1) << c.name;
        EXPECT_TRUE(log.endsWith("<bob>" + text.toUtf8() + "\r\n")) << c.name;
        // Decoding and re-encoding everything after the mark gives the same bytes only when all of
        // it is valid UTF-8.
        EXPECT_EQ(QString::fromUtf8(log.mid(3)).toUtf8(), log.mid(3)) << c.name << ": all of it UTF-8";
    }
}

TEST(IrcChatInput, HistoryIsBounded)
{
    TPrivChat chat;
    FakeInput memo;
    chat.setInputMemo(&memo);
    // 1000 entries are made, but only the newest 100 are kept, so the index of the newest entry is
    // 99.
    for (int i = 0; i < 1000; ++i) {
        memo.SetText(QStringLiteral("line %1").arg(i));
        ASSERT_TRUE(memo.HandleKey(Qt::Key_Return, Qt::NoModifier));
    }
    EXPECT_EQ(chat.History().size(), 100);
    EXPECT_EQ(chat.History().last(), QStringLiteral("line 999"));
    EXPECT_EQ(chat.HistoryIndex(), 99);
    EXPECT_TRUE(memo.HandleKey(Qt::Key_Up, Qt::NoModifier));
    EXPECT_EQ(memo.text, QStringLiteral("line 999"));
}

TEST(IrcChatLog, EveryChatHasALogOfItsOwn)
{
    // Chats whose names differ only in what cannot stand in a file name, a
    // partner whom a server names like a room, a room named like the
    // continuation of an older log, long names with a common head: each
    // chat's lines go to a file of its own inside the log directory.
    const QString longHead(300, u'x');
    const struct {
        const char* name;
        std::vector<std::pair<QString, bool>> chats; // name, private
        std::vector<std::pair<const char*, QByteArray>> before = {};
    } cases[] = {
        {"slashes", {{QStringLiteral("#a/b"), false}, {QStringLiteral("#x/b"), false}, {QStringLiteral("b"), true}}},
        {"backslashes",
         {{QStringLiteral("#a\\b"), false}, {QStringLiteral("a\\b"), true}, {QStringLiteral("b"), true}}},
        {"a partner named like a room", {{QStringLiteral("#talk"), false}, {QStringLiteral("#talk"), true}}},
        {"escapes and what they stand for",
         {{QStringLiteral("#a/b"), false}, {QStringLiteral("#a%2Fb"), false}, {QStringLiteral("#100%"), false}}},
        {"dots",
         {{QStringLiteral(".."), true},
          {QStringLiteral("%2E."), true},
          {QStringLiteral("../x"), true},
          {QStringLiteral("x"), true}}},
        {"control characters", {{QStringLiteral("a\001b"), true}, {QStringLiteral("a\002b"), true}}},
        {"a room named like a continuation",
         {{QStringLiteral("#a"), false}, {QStringLiteral("#a.utf8"), false}, {QStringLiteral("#a.utf8-2"), false}},
         {{"#a.txt", QByteArray("\x02 --------- old\r\n")}, {"#a.utf8.txt", QByteArray("\x02 --------- old\r\n")}}},
        {"long names",
         {{QStringLiteral("#") + longHead + u'1', false},
          {QStringLiteral("#") + longHead + u'2', false},
          {QStringLiteral("#") + longHead + u'1', true}}},
    };
    for (const auto& c : cases) {
        TestTree t;
        for (const auto& [file, data] : c.before)
            t.write(QStringLiteral("files/") + QLatin1String(file), data);
        // All chats stay alive until every one has logged, so two live chats aiming at one file
        // would show up as a shared file.
        std::vector<std::unique_ptr<TCustomChat>> chats;
        QStringList paths;
        for (size_t i = 0; i < c.chats.size(); ++i) {
            const auto& [name, priv] = c.chats[i];
            std::unique_ptr<TCustomChat> chat;
            if (priv)
                chat = std::make_unique<TPrivChat>();
            else
                chat = std::make_unique<TRoomChat>();
            chat->setNickorRoomName(name);
            chat->setProtokollfileDir(t.path(QStringLiteral("files")));
            chat->setEnableProtokoll(true);
            EXPECT_TRUE(chat->EnableProtokoll()) << c.name << " " << i;
            chat->AddLine(QStringLiteral("n!u@h"), QStringLiteral("line of chat %1").arg(i));
            chats.push_back(std::move(chat));
        }
        chats.clear(); // logs closed
        // Every file in the directory (the old ones aside) holds one chat's line.
        QDir dir(t.path(QStringLiteral("files")));
        // Hidden and system entries are listed too, so files made from names such as ".." are
        // counted.
        QStringList files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
        for (const auto& [file, data] : c.before)
            files.removeOne(QLatin1String(file));
        EXPECT_EQ(files.size(), qsizetype(c.chats.size())) << c.name << ": " << files.join(u' ').toStdString();
        QStringList seen;
        for (const QString& f : files) {
            const QByteArray log = t.read(QStringLiteral("files/") + f);
            EXPECT_EQ(log.count("line of chat"), 1) << c.name << ": " << f.toStdString();
            // Each file's text from the marker on is collected; sorted, it must equal every chat's
            // line, so no two chats share a file and none is lost.
            seen << QString::fromUtf8(log.mid(log.indexOf("line of chat")).trimmed());
        }
        seen.sort();
        QStringList expected;
        for (size_t i = 0; i < c.chats.size(); ++i)
            expected << QStringLiteral("line of chat %1").arg(i);
        EXPECT_EQ(seen, expected) << c.name;
        // Old logs are untouched, and nothing was written outside.
        for (const auto& [file, data] : c.before)
            EXPECT_EQ(t.read(QStringLiteral("files/") + QLatin1String(file)), data) << c.name;
        // The tree's root holds no files, so no name such as "../x" let a log escape the
        // directory.
        EXPECT_EQ(QDir(t.path()).entryList(QDir::Files).size(), 0) << c.name;
    }

    // Names that need no escape keep the names logs always had.
    EXPECT_EQ(TChatLog::FileNameFor(QStringLiteral("#talk"), false), QStringLiteral("#talk"));
    EXPECT_EQ(TChatLog::FileNameFor(QStringLiteral("Bob[away]"), true), QStringLiteral("Bob[away]"));
    // A private chat named "#talk" is escaped to "%23talk", so it never shares the room's file.
    EXPECT_EQ(TChatLog::FileNameFor(QStringLiteral("#talk"), true), QStringLiteral("%23talk"));
    // The "%" itself becomes "%25", so "#a/b" and "#a%2Fb" stay apart.
    EXPECT_EQ(TChatLog::FileNameFor(QStringLiteral("#a/b%"), false), QStringLiteral("#a%2Fb%25"));
}

TEST(IrcChatLog, NamesTheServerTakesForOneShareALog)
{
    // A room or partner met under another spelling of its name, as the
    // server's case mapping has it, goes on in the same log.
    const struct {
        const char* mapping;
        QString first, second;
        bool privateChat;
        bool shared;
    } cases[] = {
        {"CASEMAPPING=rfc1459", QStringLiteral("#Talk"), QStringLiteral("#tALK"), false, true},
        {"CASEMAPPING=rfc1459", QStringLiteral("Bob[1]"), QStringLiteral("bob{1}"), true, true},
        {"CASEMAPPING=ascii", QStringLiteral("Bob[1]"), QStringLiteral("BOB{1}"), true, false},
        {"CASEMAPPING=ascii", QStringLiteral("#Talk"), QStringLiteral("#TALK"), false, true},
        {"CASEMAPPING=strict-rfc1459", QStringLiteral("a~b"), QStringLiteral("A^B"), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mapping + (' ' + c.first + u' ' + c.second).toStdString());
        OfflineSession s;
        // The 005 line sets the case mapping the session uses when it compares names.
        s.feed(QStringLiteral(":irc 005 me ") + QLatin1String(c.mapping) + QStringLiteral(" :are supported"));
        TestTree t;
        // Each call makes a chat on the session, logs one line and destroys the chat, closing its
        // log.
        const auto say = [&](const QString& name, const QString& text) {
            std::unique_ptr<TCustomChat> chat;
            if (c.privateChat)
                chat = std::make_unique<TPrivChat>();
            else
                chat = std::make_unique<TRoomChat>();
            chat->setNickorRoomName(name);
            chat->setIRC(&s.irc);
            chat->setProtokollfileDir(t.path(QStringLiteral("files")));
            chat->setEnableProtokoll(true);
            chat->AddLine(QStringLiteral("anna!a@h"), text);
        };
        say(c.first, QStringLiteral("first"));
        say(c.second, QStringLiteral("second"));
        const QStringList files = QDir(t.path(QStringLiteral("files"))).entryList(QDir::Files);
        // Under rfc1459 the brackets fold to braces, so "Bob[1]" and "bob{1}" share a log; under
        // ascii only letters fold, and under strict-rfc1459 "~" and "^" stay apart.
        ASSERT_EQ(files.size(), c.shared ? 1 : 2) << files.join(u' ').toStdString();
        if (c.shared) {
            const QByteArray log = t.read(QStringLiteral("files/") + files.first());
            EXPECT_TRUE(log.contains("<anna>first\r\n") && log.contains("<anna>second\r\n"));
        }
    }
}
