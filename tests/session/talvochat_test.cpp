// The chat binding's display and input keys, with fake controls.
#include "config/ini.h"
#include "fakechat.h"
#include "session/talvochat.h"
#include "testtree.h"
#include "waitfor.h"

#include <gtest/gtest.h>

namespace {
// Wires a chat to a fake view and input, collecting each sent line as "verb data" and counting
// calls of the close callback.
struct Bound {
    TTalvoChat chat;
    FakeView view;
    FakeInput input;
    QStringList sent;
    int closed = 0;
    Bound()
    {
        // Own tid "1" matches the resolver below, so tid "1" is shown as "<me>" and any other tid
        // as "<you>".
        chat.setOwnTid(QStringLiteral("1"));
        chat.setOutputColorMemo(&view);
        chat.setInputMemo(&input);
        // A 50 ms first-tag pause keeps the wait for the delayed avatar tag short.
        chat.setFirstTagDelay(50);
        chat.attachConnection(
            [this](const QString& v, const QString& d) { sent << v + u' ' + d; },
            [](const QString& tid) { return tid == QLatin1String("1") ? QStringLiteral("me") : QStringLiteral("you"); },
            [this] { ++closed; });
    }
};
} // namespace

TEST(TalvoChat, ReceiveShowsNamesAndHidesAvatarTags)
{
    Bound b;
    QStringList heard;
    // Messages from others reach the handler, avatar tags included; the own line and the empty one
    // do not.
    b.chat.OnIncommingMessage = [&](TTalvoChat&, const QString& m) { heard << m; };
    b.chat.Receive(QStringLiteral("2"), QStringLiteral("hello"));
    b.chat.Receive(QStringLiteral("1"), QStringLiteral("mine"));
    // An avatar tag from another is heard but never shown in the view.
    b.chat.Receive(QStringLiteral("2"), QStringLiteral("TAICAV319:Robot"));
    b.chat.Receive(QStringLiteral("2"), QString());
    EXPECT_EQ(b.view.lines, (QStringList{QStringLiteral("<you> hello"), QStringLiteral("<me> mine")}));
    EXPECT_EQ(heard, (QStringList{QStringLiteral("hello"), QStringLiteral("TAICAV319:Robot")}));

    // Without a view nothing is shown, and a destroyed view is forgotten.
    {
        FakeView temp;
        // temp is destroyed at the end of this scope, after which the chat gives back null for its
        // view.
        b.chat.setOutputColorMemo(&temp);
    }
    EXPECT_EQ(b.chat.OutputColorMemo(), nullptr);
    // With no view left, receiving shows nothing, so the old view keeps its two lines.
    b.chat.Receive(QStringLiteral("2"), QStringLiteral("lost"));
    EXPECT_EQ(b.view.lines.size(), 2);
}

TEST(TalvoChat, FormattingKeysInsertAtTheCaret)
{
    Bound b;
    // Each Ctrl key is paired with the control character it must insert.
    struct Case {
        int key;
        QChar code;
    } cases[] = {{Qt::Key_B, QChar(2)},
                 {Qt::Key_I, QChar(0x16)},
                 {Qt::Key_K, QChar(3)},
                 {Qt::Key_S, QChar(0x12)},
                 {Qt::Key_U, QChar(0x1F)}};
    // With "abcd" and the caret at 2, the code goes between "ab" and "cd" and the caret moves one
    // past it, to 3.
    for (const Case& c : cases) {
        b.input.SetText(QStringLiteral("abcd"));
        b.input.SetCaretPosition(2);
        EXPECT_TRUE(b.input.Press(c.key, Qt::ControlModifier));
        EXPECT_EQ(b.input.Text(), QStringLiteral("ab") + c.code + QStringLiteral("cd"));
        EXPECT_EQ(b.input.CaretPosition(), 3);
    }
    // At caret 0 the code lands at the front and the caret ends at 1.
    b.input.SetText(QStringLiteral("xy"));
    b.input.SetCaretPosition(0);
    EXPECT_TRUE(b.input.Press(Qt::Key_B, Qt::ControlModifier));
    EXPECT_EQ(b.input.Text(), QStringLiteral("\2xy"));
    EXPECT_EQ(b.input.CaretPosition(), 1);
    // A Ctrl key with no binding is not swallowed, and no formatting key sends anything.
    EXPECT_FALSE(b.input.Press(Qt::Key_Z, Qt::ControlModifier));
    EXPECT_TRUE(b.sent.isEmpty());
}

TEST(TalvoChat, EnterSendsLinesThenOneAvatarTag)
{
    // The tree is the AppDir for this test, so the ini write stays in it; the written avatar name
    // shows up in the sent tag.
    TestTree t;
    IniWriteString(QStringLiteral("Avatar"), QStringLiteral("Self"), QStringLiteral("Robot"));
    Bound b;
    b.input.SetText(QStringLiteral("   "));
    EXPECT_FALSE(b.input.Press(Qt::Key_Return)); // blank: not swallowed, nothing sent
    EXPECT_TRUE(b.sent.isEmpty());

    // "\r\n" splits the text into two lines, each sent at once as its own MSG.
    b.input.SetText(QStringLiteral("one\r\ntwo"));
    EXPECT_TRUE(b.input.Press(Qt::Key_Return));
    EXPECT_EQ(b.sent, (QStringList{QStringLiteral("MSG one"), QStringLiteral("MSG two")}));
    // The first tag comes after the pause.
    ASSERT_TRUE(WaitFor([&] { return b.sent.size() == 3; }, 2000));
    EXPECT_EQ(b.sent.last(), QStringLiteral("MSG TAICAV319:Robot"));
    // Later messages are followed by their tag at once.
    b.input.SetText(QStringLiteral("three"));
    // Key_Enter sends just as Key_Return does.
    b.input.Press(Qt::Key_Enter);
    EXPECT_EQ(b.sent.mid(3), (QStringList{QStringLiteral("MSG three"), QStringLiteral("MSG TAICAV319:Robot")}));
}

TEST(TalvoChat, HistoryWithPageUpAndDown)
{
    Bound b;
    for (const char* text : {"first", "second", "third"}) {
        b.input.SetText(QLatin1String(text));
        b.input.Press(Qt::Key_Return);
    }
    // After three sends the index points at the last entry, 2.
    EXPECT_EQ(b.chat.HistoryIndex(), 2);
    const struct {
        int key;
        const char* text;
        int index;
    } steps[] = {
        {Qt::Key_PageUp, "third", 1},   {Qt::Key_PageUp, "second", 0},   {Qt::Key_PageUp, "first", 0},
        {Qt::Key_PageUp, "first", 0},   {Qt::Key_PageDown, "second", 1}, {Qt::Key_PageDown, "third", 2},
        {Qt::Key_PageDown, "third", 2},
    };
    // PageUp shows the entry at the index, then steps back, stopping at 0; PageDown steps forward,
    // then shows, stopping at 2.
    for (const auto& s : steps) {
        b.input.Press(s.key);
        EXPECT_EQ(b.input.Text(), QLatin1String(s.text));
        EXPECT_EQ(b.chat.HistoryIndex(), s.index);
    }
}

TEST(TalvoChat, DestroyingTheChatTellsTheConnection)
{
    // Held by pointer so that reset destroys the chat at a chosen point.
    auto b = std::make_unique<Bound>();
    int* closed = &b->closed;
    int count = 0;
    // The close callback given here, with a null resolver, is the one called once when the chat is
    // destroyed.
    b->chat.attachConnection([](const QString&, const QString&) {}, nullptr, [&count] { ++count; });
    b.reset();
    EXPECT_EQ(count, 1);
    (void)closed;
}
