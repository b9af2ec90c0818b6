// The desktop around the chat: notifications through a real session bus
// (a dbus-daemon of the test's own, and a notification service on it that
// records what arrives), and spell checking in the real chat inputs with
// the system's Hunspell dictionaries.
#include "../uitest.h"
#include "config/ini.h"
#include "config/settings.h"
#include "sessionbus.h"
#include "ui/peer/fpriv.h"
#include "ui/widgets/avatarmemo.h"
#include "ui/widgets/chatinputmenu.h"
#include "ui/widgets/desktopnotifier.h"
#include "ui/widgets/notifications.h"
#include "ui/widgets/spellchecker.h"
#include "ui/widgets/spellhighlighter.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

namespace {
// A program tree with the shipped language files.
struct DesktopTree : UiTree {
    explicit DesktopTree(const char* language = "english")
    {
        for (const char* l : {"english", "deutsch"}) {
            QFile f(TestSourceDir() + QStringLiteral("/data/lang/") + QLatin1String(l) + QStringLiteral(".tli"));
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            write(QStringLiteral("lang/") + QLatin1String(l) + QStringLiteral(".tli"), f.readAll());
        }
        Settings::Language.WriteString(QLatin1String(language));
        OpenLanguage(QLatin1String(language));
    }
};

struct Bus {
    TestSessionBus bus;
    QString error;
    bool up = bus.Start(&error);
};

const QStringList kFullCaps = {QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")};

QStringList Underlined(const QPlainTextEdit& edit)
{
    QStringList words;
    for (QTextBlock b = edit.document()->firstBlock(); b.isValid(); b = b.next())
        for (const QTextLayout::FormatRange& r : b.layout()->formats())
            if (r.format.underlineStyle() == QTextCharFormat::SpellCheckUnderline)
                words << b.text().mid(r.start, r.length);
    return words;
}

void Settle(QPlainTextEdit& edit)
{
    TSpellHighlighter* h = TSpellHighlighter::Of(&edit);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(WaitFor([&] { return !h->Pending(); }, 20000));
}

// The position of the character at index in edit (viewport coordinates).
QPoint At(QPlainTextEdit& edit, int index)
{
    QTextCursor c(edit.document());
    c.setPosition(index);
    return edit.cursorRect(c).center();
}

QList<QAction*> Named(const QMenu* menu, const char* name)
{
    QList<QAction*> out;
    for (QAction* a : menu->actions())
        if (a->objectName() == QLatin1String(name))
            out << a;
    return out;
}
} // namespace

// --- notifications ------------------------------------------------------------------

TEST(DesktopNotifier, TheServiceGetsBoundedTextAndTheClickComesBack)
{
    Bus b;
    ASSERT_TRUE(b.up) << qPrintable(b.error);
    // With markup the body's <, > and & are escaped; without, left alone.
    struct Case {
        QStringList caps;
        QString body;
    } cases[] = {
        {kFullCaps, QStringLiteral("&lt;b&gt;hi&lt;/b&gt; &amp; bye next")},
        {{QStringLiteral("actions"), QStringLiteral("body")}, QStringLiteral("<b>hi</b> & bye next")},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.caps.join(u',')));
        TestNotificationService service(b.bus.Connect(QStringLiteral("service%1").arg(run)), c.caps);
        ASSERT_TRUE(service.Registered());
        TDesktopNotifier notifier(b.bus.Connect(QStringLiteral("client%1").arg(run++)));
        int clicks = 0;
        ASSERT_TRUE(notifier.Notify(QStringLiteral("chat:1"), QStringLiteral("Chat with <bob>\r\n"),
                                    QStringLiteral("<b>hi</b> & \001bye\nnext"), [&] { ++clicks; }));
        ASSERT_TRUE(WaitFor([&] { return service.Received.size() == 1; }));
        const TestNotification first = service.Received.first();
        EXPECT_EQ(first.Summary, QStringLiteral("Chat with <bob>"));
        EXPECT_EQ(first.Body, c.body);
        EXPECT_EQ(first.Actions.value(0), QStringLiteral("default"));
        EXPECT_EQ(first.Replaces, 0u);

        // The click (ActionInvoked) reaches the caller; another action does not.
        service.Click(first.Id, QStringLiteral("other"));
        service.Click(first.Id);
        ASSERT_TRUE(WaitFor([&] { return clicks == 1; }));
        Pump(100);
        EXPECT_EQ(clicks, 1);

        // The same conversation replaces its notice; a long text is cut.
        ASSERT_TRUE(notifier.Notify(QStringLiteral("chat:1"), QString(QStringLiteral("x")).repeated(500),
                                    QString(QStringLiteral("y")).repeated(100000)));
        ASSERT_TRUE(WaitFor([&] { return service.Received.size() == 2; }));
        const TestNotification second = service.Received.last();
        EXPECT_EQ(second.Replaces, first.Id);
        EXPECT_LE(second.Summary.size(), TDesktopNotifier::kSummaryMax);
        EXPECT_LE(second.Body.size(), TDesktopNotifier::kBodyMax);
        EXPECT_TRUE(second.Body.endsWith(QChar(0x2026)));

        // Closed by the user: its click is forgotten, the next one is new.
        service.Close(first.Id);
        Pump(200);
        service.Click(first.Id);
        ASSERT_TRUE(notifier.Notify(QStringLiteral("chat:1"), QStringLiteral("again"), QString()));
        ASSERT_TRUE(WaitFor([&] { return service.Received.size() == 3; }));
        EXPECT_EQ(service.Received.last().Replaces, 0u);
        EXPECT_EQ(clicks, 1);
        EXPECT_EQ(service.CapabilityQuestions, 1);
    }
}

TEST(DesktopNotifier, NoBusOrNoServiceShowsNothingAndBreaksNothing)
{
    // No bus at all.
    {
        TDesktopNotifier notifier(
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/talvo-bus"), QStringLiteral("nobus")));
        EXPECT_FALSE(notifier.Available());
        EXPECT_FALSE(notifier.Notify(QStringLiteral("t"), QStringLiteral("s"), QStringLiteral("b")));
    }
    // A bus without a notification service.
    Bus b;
    ASSERT_TRUE(b.up) << qPrintable(b.error);
    TDesktopNotifier notifier(b.bus.Connect(QStringLiteral("client")));
    EXPECT_TRUE(notifier.Available());
    notifier.Notify(QStringLiteral("t"), QStringLiteral("lost"), QString());
    ASSERT_TRUE(WaitFor([&] { return !notifier.Available(); }));
    EXPECT_FALSE(notifier.Notify(QStringLiteral("t"), QStringLiteral("lost too"), QString()));
    // A service that comes later is used from then on; what went before is gone.
    TestNotificationService service(b.bus.Connect(QStringLiteral("service")), kFullCaps);
    ASSERT_TRUE(service.Registered());
    ASSERT_TRUE(WaitFor([&] { return notifier.Available(); }));
    ASSERT_TRUE(notifier.Notify(QStringLiteral("t"), QStringLiteral("shown"), QString()));
    ASSERT_TRUE(WaitFor([&] { return service.Received.size() == 1; }));
    Pump(100);
    ASSERT_EQ(service.Received.size(), 1);
    EXPECT_EQ(service.Received.first().Summary, QStringLiteral("shown"));
}

TEST(DesktopNotifier, AFloodIsCapped)
{
    Bus b;
    ASSERT_TRUE(b.up) << qPrintable(b.error);
    TestNotificationService service(b.bus.Connect(QStringLiteral("service")), kFullCaps);
    TDesktopNotifier notifier(b.bus.Connect(QStringLiteral("client")));
    // Until the service has answered once, only a few wait for it.
    int accepted = 0;
    for (int i = 0; i < 3 * TDesktopNotifier::kPendingMax; ++i)
        accepted += notifier.Notify(QStringLiteral("query:%1").arg(i), QStringLiteral("flood %1").arg(i), QString());
    EXPECT_EQ(accepted, TDesktopNotifier::kPendingMax);
    ASSERT_TRUE(WaitFor([&] { return service.Received.size() == TDesktopNotifier::kPendingMax; }));
    // Then at most kBurst in kBurstMs, whatever their tags.
    for (int i = 0; i < 3 * TDesktopNotifier::kBurst; ++i)
        accepted += notifier.Notify(QStringLiteral("query:%1").arg(i), QStringLiteral("flood %1").arg(i), QString());
    EXPECT_EQ(accepted, TDesktopNotifier::kBurst);
    ASSERT_TRUE(WaitFor([&] { return service.Received.size() == TDesktopNotifier::kBurst; }));
    Pump(200);
    EXPECT_EQ(service.Received.size(), TDesktopNotifier::kBurst);
}

TEST(Notifications, EachKindHasItsSwitchAndNothingIsRaisedInFront)
{
    DesktopTree tree;
    Bus b;
    ASSERT_TRUE(b.up) << qPrintable(b.error);
    TestNotificationService service(b.bus.Connect(QStringLiteral("service")), kFullCaps);
    TDesktopNotifier notifier(b.bus.Connect(QStringLiteral("client")));
    Notifications::SetNotifier(&notifier);
    // On an empty store every kind is on but buddies coming on-line.
    for (TNotifyKind kind : Notifications::kAllKinds)
        EXPECT_EQ(Notifications::Switch(kind).Bool(), kind != TNotifyKind::BuddyOnline) << int(kind);

    ASSERT_TRUE(Notifications::ProgramInBackground());
    int n = 0;
    for (TNotifyKind kind : Notifications::kAllKinds) {
        SCOPED_TRACE(int(kind));
        const QString summary = Notifications::Summary(kind, QStringLiteral("bob"));
        EXPECT_FALSE(summary.isEmpty());
        Notifications::Switch(kind).WriteBool(false);
        EXPECT_FALSE(Notifications::Raise(kind, QStringLiteral("k%1").arg(n), summary, QStringLiteral("off"), {}));
        Notifications::Switch(kind).WriteBool(true);
        EXPECT_TRUE(Notifications::Raise(kind, QStringLiteral("k%1").arg(n), summary, QStringLiteral("\002on"), {}));
        ++n;
        ASSERT_TRUE(WaitFor([&] { return service.Received.size() == n; }));
        EXPECT_EQ(service.Received.last().Summary, summary);
        // Chat control codes do not reach the desktop.
        EXPECT_EQ(service.Received.last().Body, QStringLiteral("on"));
    }
    EXPECT_TRUE(Notifications::Summary(TNotifyKind::Private, QStringLiteral("bob")).contains(QLatin1String("bob")));

    // A window of the program in front: the user sees it there.
    QWidget front;
    front.show();
    front.activateWindow();
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeWindow() == &front; }));
    EXPECT_FALSE(Notifications::ProgramInBackground());
    EXPECT_FALSE(Notifications::Raise(TNotifyKind::Chat, QStringLiteral("front"), QStringLiteral("x"), QString(), {}));
    front.showMinimized();
    Notifications::MainWindow() = &front;
    EXPECT_TRUE(Notifications::ProgramInBackground());
    Notifications::MainWindow() = nullptr;
    Pump(100);
    EXPECT_EQ(service.Received.size(), n);
    Notifications::SetNotifier(nullptr);
}

// --- spell checking -----------------------------------------------------------------

TEST(SpellCheck, MisspeltWordsAreUnderlinedAsTyped)
{
    struct Case {
        const char* language;
        QString text;
        QStringList marked;
    } cases[] = {
        {"english",
         QStringLiteral("Ths is a tset of speling"),
         {QStringLiteral("Ths"), QStringLiteral("tset"), QStringLiteral("speling")}},
        // Addresses, rooms, commands, abbreviations, words with digits and
        // the colour codes around a word are no prose.
        {"english",
         QStringLiteral("/join #chnnel http://exmple.com/wrd www.exmple.org exmple@mail.com IRC DCC abc123 "
                        "\0034,1helo\003 it\u2019s well-known"),
         {QStringLiteral("helo")}},
        {"deutsch", QStringLiteral("Das ist ein Tset mit Grüßen"), {QStringLiteral("Tset")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.text));
        DesktopTree tree(c.language);
        TSpellChecker::ReloadProgram();
        ASSERT_TRUE(TSpellChecker::Program().Active())
            << "dictionary " << qPrintable(TSpellChecker::Program().Language());
        TAvatarMemo memo;
        memo.resize(900, 40);
        // Typed as the user types; what has no key comes in as a paste.
        if (std::any_of(c.text.begin(), c.text.end(), [](QChar ch) { return ch.unicode() < 32 || ch.unicode() > 126; }))
            memo.insertPlainText(c.text);
        else
            QTest::keyClicks(&memo, c.text);
        Settle(memo);
        EXPECT_EQ(Underlined(memo), c.marked);
    }
    // Switched off: nothing is marked.
    DesktopTree tree;
    Settings::SpellCheck.WriteBool(false);
    TSpellChecker::ReloadProgram();
    TAvatarMemo memo;
    memo.setPlainText(QStringLiteral("Ths is a tset"));
    Settle(memo);
    EXPECT_TRUE(Underlined(memo).isEmpty());
    Settings::SpellCheck.WriteBool(true);
    TSpellChecker::ReloadProgram();
    Settle(memo);
    EXPECT_EQ(Underlined(memo), (QStringList{QStringLiteral("Ths"), QStringLiteral("tset")}));
}

TEST(SpellCheck, TheInputsContextMenuSuggestsAndAddsWordsForGood)
{
    DesktopTree tree;
    TSpellChecker::ReloadProgram();
    ASSERT_TRUE(TSpellChecker::Program().Active());

    // The peer chat's input, with its own menu.
    TfPriv chat;
    chat.show();
    TAvatarMemo* input = chat.eingabe;
    input->setPlainText(QStringLiteral("good speling"));
    Settle(*input);
    ASSERT_EQ(Underlined(*input), QStringList{QStringLiteral("speling")});
    QContextMenuEvent ev(QContextMenuEvent::Mouse, At(*input, 7), input->viewport()->mapToGlobal(At(*input, 7)));
    QCoreApplication::sendEvent(input->viewport(), &ev);
    QMenu* menu = input->ContextMenu();
    ASSERT_NE(menu, nullptr);
    QAction* spelling = nullptr;
    for (QAction* a : Named(menu, "spell_suggestion"))
        if (a->text() == QLatin1String("spelling"))
            spelling = a;
    ASSERT_NE(spelling, nullptr);
    ASSERT_EQ(Named(menu, "spell_add").size(), 1);
    // The usual editing items are still there, below.
    EXPECT_GT(menu->actions().size(), Named(menu, "spell_suggestion").size() + 2);
    spelling->trigger();
    EXPECT_EQ(input->toPlainText(), QStringLiteral("good spelling"));
    Settle(*input);
    EXPECT_TRUE(Underlined(*input).isEmpty());
    menu->close();

    // A room's input with the formatting menu: a word of the user's own.
    TAvatarMemo roomInput;
    TChatInputMenu formatting(&roomInput);
    roomInput.resize(600, 40);
    roomInput.show();
    roomInput.setPlainText(QStringLiteral("see you on Talvoish"));
    Settle(roomInput);
    ASSERT_EQ(Underlined(roomInput), QStringList{QStringLiteral("Talvoish")});
    emit roomInput.customContextMenuRequested(At(roomInput, 14));
    ASSERT_EQ(Named(&formatting, "spell_add").size(), 1);
    EXPECT_NE(formatting.ItemByTag(1), nullptr);
    Named(&formatting, "spell_add").first()->trigger();
    Settle(roomInput);
    EXPECT_TRUE(Underlined(roomInput).isEmpty());
    EXPECT_TRUE(Underlined(*input).isEmpty());
    // A word spelt right adds nothing to the menu, and the old items go.
    formatting.close();
    emit roomInput.customContextMenuRequested(At(roomInput, 1));
    EXPECT_TRUE(Named(&formatting, "spell_add").isEmpty());
    EXPECT_TRUE(Named(&formatting, "spell_suggestion").isEmpty());
    formatting.close();

    // The word is in the personal list, and there after a restart.
    EXPECT_EQ(tree.read(QStringLiteral("db/words.txt")), QByteArray("Talvoish\n"));
    TSpellChecker restarted;
    restarted.SetPersonalFile(tree.path(QStringLiteral("db/words.txt")));
    ASSERT_TRUE(restarted.Load(QStringLiteral("en_US")));
    EXPECT_TRUE(restarted.IsCorrect(QStringLiteral("Talvoish")));
    EXPECT_FALSE(restarted.IsCorrect(QStringLiteral("Talvoishh")));
    TAvatarMemo later;
    TSpellHighlighter own(&later, &restarted);
    later.setPlainText(QStringLiteral("Talvoish speling"));
    Settle(later);
    EXPECT_EQ(Underlined(later), QStringList{QStringLiteral("speling")});
}

TEST(SpellCheck, ASuggestionTakenAfterTheTextChangedOrInAClosedInputChangesNothing)
{
    DesktopTree tree;
    TSpellChecker::ReloadProgram();
    ASSERT_TRUE(TSpellChecker::Program().Active());
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            // The offscreen platform's remarks about menus are not ours.
            if (type != QtDebugMsg && !text.startsWith(QLatin1String("This plugin does not support")))
                warnings << text;
        });
    TAvatarMemo input;
    TChatInputMenu menu(&input);
    input.resize(600, 40);
    input.show();
    const auto suggestion = [&]() -> QAction* {
        emit input.customContextMenuRequested(At(input, 7));
        const QList<QAction*> found = Named(&menu, "spell_suggestion");
        menu.close();
        return found.value(0);
    };
    struct Case {
        const char* name;
        QString after; // the text when the suggestion is taken
        bool readOnly;
    } cases[] = {
        {"shorter", QStringLiteral("ok"), false},
        {"moved", QStringLiteral("good bad speling"), false},
        {"closed", QStringLiteral("good speling"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        input.setReadOnly(false);
        input.setPlainText(QStringLiteral("good speling"));
        Settle(input);
        QAction* take = suggestion();
        ASSERT_NE(take, nullptr);
        input.setPlainText(c.after);
        input.setReadOnly(c.readOnly);
        take->trigger();
        EXPECT_EQ(input.toPlainText(), c.after);
        // A closed input is offered no replacement at all.
        if (c.readOnly) {
            Settle(input);
            EXPECT_EQ(suggestion(), nullptr);
            EXPECT_EQ(Named(&menu, "spell_add").size(), 1);
        }
    }
    qInstallMessageHandler(previous);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'\n').toStdString();
}

TEST(SpellCheck, ADictionaryInItsOwnEncodingTakesAnyWord)
{
    DesktopTree tree;
    // A small dictionary in ISO 8859-1, as older dictionaries come.
    tree.write(QStringLiteral("dicts/xx_LA.aff"), "SET ISO8859-1\nTRY esianrtolcdugmph\xF6\xFC\xDF\n");
    tree.write(QStringLiteral("dicts/xx_LA.dic"), "4\nSch\xF6n\nGr\xFC\xDF\x65\nStra\xDF\x65\nhaus\n");
    tree.write(QStringLiteral("dicts/not a name.dic"), "1\nx\n");
    const QStringList folders = {tree.path(QStringLiteral("dicts"))};
    const QList<TDictionaryInfo> found = TSpellChecker::FindDictionaries(folders);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first().Name, QStringLiteral("xx_LA"));

    TSpellChecker checker;
    checker.SetPersonalFile(tree.path(QStringLiteral("db/words.txt")));
    ASSERT_TRUE(checker.Load(QStringLiteral("xx_LA"), folders));
    EXPECT_TRUE(checker.IsCorrect(QStringLiteral("Schön")));
    EXPECT_TRUE(checker.IsCorrect(QStringLiteral("Grüße")));
    EXPECT_FALSE(checker.IsCorrect(QStringLiteral("Schon")));
    // Letters Latin-1 cannot hold: not in the dictionary, and no harm done.
    for (const QString& w : {QStringLiteral("Łódź"), QStringLiteral("日本語"), QStringLiteral("Straße\U0001F600")})
        EXPECT_FALSE(checker.IsCorrect(w)) << qPrintable(w);
    EXPECT_TRUE(checker.Suggestions(QStringLiteral("Łódź")).isEmpty());
    EXPECT_TRUE(checker.Suggestions(QStringLiteral("Schn")).contains(QStringLiteral("Schön")));
    // The personal list holds what the dictionary cannot.
    ASSERT_TRUE(checker.AddToPersonal(QStringLiteral("Łódź")));
    EXPECT_TRUE(checker.IsCorrect(QStringLiteral("Łódź")));
    EXPECT_EQ(QString::fromUtf8(tree.read(QStringLiteral("db/words.txt"))), QStringLiteral("Łódź\n"));
    // Names not found (or made up to leave the folder) load nothing.
    for (const char* name : {"en_XX", "../dicts/xx_LA", ""})
        EXPECT_FALSE(checker.Load(QLatin1String(name), folders)) << name;
    EXPECT_FALSE(checker.Active());
}
