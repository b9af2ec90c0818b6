// The browser window's page actions and bookmark entries, driven through
// the real dialogs they open (found from the event loop, filled in and
// answered as a user would): Load shows the chosen local page (its name
// may hold blanks), Save writes the page to the chosen file or says why it
// could not, Print prints nothing when its dialog is cancelled and the
// page when it is accepted, Source shows the page's HTML, and the
// bookmarks are added, exported, imported and organized in the program's
// bookmarks file, a hostile import refused without losing any.
#include "formietest.h"

#include "ui/web/bookmarks.h"
#include "ui/widgets/messagepopup.h"

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPrintDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

namespace {
// Runs act once on the first visible top-level widget of type T (that
// match accepts), polled from the event loop: inside the dialog's own loop
// once it runs. The flag tells whether it was found (within 15 s).
template <class T>
std::shared_ptr<bool> WhenShown(std::function<void(T*)> act, std::function<bool(T*)> match = nullptr)
{
    auto done = std::make_shared<bool>(false);
    auto* timer = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, done, clock, act, match] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            T* t = qobject_cast<T*>(w);
            if (t && t->isVisible() && (!match || match(t))) {
                timer->stop();
                timer->deleteLater();
                *done = true;
                act(t);
                return;
            }
        }
        if (clock->elapsed() > 15000) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    return done;
}

// Fills a file dialog with a path and accepts it.
std::shared_ptr<bool> ChooseFile(const QString& path, QStringList* filters = nullptr)
{
    return WhenShown<QFileDialog>([path, filters](QFileDialog* d) {
        if (filters)
            *filters = d->nameFilters();
        d->selectFile(path);
        static_cast<QDialog*>(d)->accept(); // as the dialog's own button does
    });
}

// Answers the program's message popup with OK; its text.
std::shared_ptr<QString> AnswerPopup()
{
    auto text = std::make_shared<QString>();
    WhenShown<TMessagePopup>([text](TMessagePopup* p) {
        *text = p->Text();
        p->close();
    });
    return text;
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QAction* MenuEntry(QMenu* menu, const QString& text)
{
    for (QAction* a : menu->actions())
        if (a->text() == text || a->objectName() == text)
            return a;
    return nullptr;
}

// The entries of the bookmarks menu as the user sees it (it is filled as
// it opens).
QStringList BookmarkEntries(TFormIE* w)
{
    emit w->BookmarksMenu->aboutToShow();
    QStringList out;
    bool past = false;
    for (QAction* a : w->BookmarksMenu->actions()) {
        if (a->isSeparator())
            past = true;
        else if (past)
            out << a->text();
    }
    return out;
}
} // namespace

class FormIEActionsTest : public FormIETest {
protected:
    void SetUp() override
    {
        // The file dialogs keep their history in the user's settings: not
        // in the real ones.
        QStandardPaths::setTestModeEnabled(true);
        FormIETest::SetUp();
        QFile::remove(TBookmarks::DefaultPath());
        ASSERT_TRUE(Dir.isValid());
    }
    void TearDown() override { QFile::remove(TBookmarks::DefaultPath()); }
    QTemporaryDir Dir;
};

TEST_F(FormIEActionsTest, LoadShowsTheChosenLocalPage)
{
    TFormIE* w = openWindow(QStringLiteral("plain.html"));
    ASSERT_NE(w, nullptr);
    const QString file = Dir.filePath(QStringLiteral("local page.html"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<html><head><title>Local page</title></head><body><p>From the disk.</p></body></html>");
    f.close();

    QStringList filters;
    const auto chosen = ChooseFile(file, &filters);
    w->ActLoad->trigger();
    ASSERT_TRUE(*chosen);
    EXPECT_EQ(filters, QStringList{QStringLiteral("HTML-Dateien (*.htm *.html)")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->CurrentChild()->Title() == QLatin1String("Local page"); }, 15000))
        << w->CurrentChild()->Url().toString().toStdString() << " " << w->CurrentChild()->Title().toStdString();
    EXPECT_EQ(w->CurrentChild()->Url(), QUrl::fromLocalFile(file));

    // Cancelled: the page stays.
    const auto cancelled = WhenShown<QFileDialog>([](QFileDialog* d) { d->reject(); });
    w->ActLoad->trigger();
    ASSERT_TRUE(*cancelled);
    QTest::qWait(300);
    EXPECT_EQ(w->CurrentChild()->Url(), QUrl::fromLocalFile(file));
    closeWindow(w);
}

TEST_F(FormIEActionsTest, SaveWritesThePageToTheChosenFile)
{
    TFormIE* w = openWindow(QStringLiteral("plain.html"));
    ASSERT_NE(w, nullptr);
    const QString file = Dir.filePath(QStringLiteral("saved.html"));
    QString proposed;
    const auto chosen = WhenShown<QFileDialog>([&proposed, file](QFileDialog* d) {
        proposed = d->selectedFiles().value(0);
        d->selectFile(file);
        static_cast<QDialog*>(d)->accept(); // as the dialog's own button does
    });
    w->ActSave->trigger();
    ASSERT_TRUE(*chosen);
    EXPECT_TRUE(proposed.endsWith(QLatin1String("/Plain.html"))) << proposed.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ReadFile(file).contains("Plain page."); }, 15000));
    EXPECT_TRUE(ReadFile(file).contains("<title>Plain</title>")) << ReadFile(file).constData();

    // The folder is replaced by a file before the engine writes there (no
    // folder can be made in its place, not even by root): the user is told.
    const QString gone = Dir.filePath(QStringLiteral("gone"));
    ASSERT_TRUE(QDir().mkpath(gone));
    const QString nowhere = gone + QStringLiteral("/saved.html");
    const auto chosenNowhere = WhenShown<QFileDialog>([nowhere, gone](QFileDialog* d) {
        d->selectFile(nowhere);
        static_cast<QDialog*>(d)->accept();
        QDir(gone).removeRecursively();
        QFile blocker(gone);
        blocker.open(QIODevice::WriteOnly);
    });
    const auto message = AnswerPopup();
    w->ActSave->trigger();
    ASSERT_TRUE(*chosenNowhere);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !message->isEmpty(); }, 15000));
    EXPECT_EQ(*message, QStringLiteral("The page could not be saved to %1.").arg(nowhere));
    EXPECT_FALSE(QFile::exists(nowhere));
    closeWindow(w);
}

TEST_F(FormIEActionsTest, PrintCancelledPrintsNothingAcceptedPrintsThePage)
{
    TFormIE* w = openWindow(QStringLiteral("plain.html"));
    ASSERT_NE(w, nullptr);
    int printed = 0;
    QObject::connect(w->CurrentChild()->View(), &QWebEngineView::printFinished, w, [&printed] { ++printed; });
    const auto cancelled = WhenShown<QPrintDialog>([](QPrintDialog* d) { d->reject(); });
    w->ActPrint->trigger();
    ASSERT_TRUE(*cancelled);
    QTest::qWait(1000);
    EXPECT_EQ(printed, 0);

    // Accepted with the dialog's own file printer: the page is printed there.
    const QString pdf = Dir.filePath(QStringLiteral("page.pdf"));
    bool fileChoice = false;
    const auto accepted = WhenShown<QPrintDialog>([pdf, &fileChoice](QPrintDialog* d) {
        auto* printers = d->findChild<QComboBox*>(QStringLiteral("printers"));
        auto* name = d->findChild<QLineEdit*>(QStringLiteral("filename"));
        if (printers && name) {
            for (int i = 0; i < printers->count(); ++i)
                if (printers->itemText(i).contains(QLatin1String("PDF"))) {
                    printers->setCurrentIndex(i);
                    fileChoice = true;
                }
            name->setText(pdf);
        }
        if (fileChoice)
            static_cast<QDialog*>(d)->accept();
        else
            d->reject();
    });
    w->ActPrint->trigger();
    ASSERT_TRUE(*accepted);
    ASSERT_TRUE(fileChoice) << "the print dialog offers printing to a file";
    ASSERT_TRUE(QTest::qWaitFor([&] { return printed == 1; }, 20000));
    EXPECT_TRUE(ReadFile(pdf).startsWith("%PDF")) << pdf.toStdString();
    closeWindow(w);
}

TEST_F(FormIEActionsTest, SourceShowsThePagesHtmlInANewTab)
{
    TFormIE* w = openWindow(QStringLiteral("plain.html"));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->ChildCount(), 1);
    w->ActSource->trigger();
    ASSERT_EQ(w->ChildCount(), 2);
    TFormChildIE* source = w->CurrentChild();
    EXPECT_EQ(source, w->Child(1));
    QString text;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            source->Page()->toPlainText([&text](const QString& t) { text = t; });
            QTest::qWait(100);
            return text.contains(QLatin1String("<title>Plain</title>"));
        },
        15000))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("<p>Plain page.</p>")));
    EXPECT_TRUE(source->Url().toString().startsWith(QLatin1String("view-source:")));
    closeWindow(w);
}

TEST_F(FormIEActionsTest, BookmarkAddedIsInTheFileAndTheMenu)
{
    TFormIE* w = openWindow(QStringLiteral("plain.html"));
    ASSERT_NE(w, nullptr);
    QAction* add = MenuEntry(w->BookmarksMenu, QStringLiteral("ActAddBookmark"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->text(), QStringLiteral("Add to bookmarks"));
    add->trigger();
    const QString url = server().Url(QStringLiteral("/plain.html"));
    EXPECT_EQ(ReadFile(TBookmarks::DefaultPath()), ("Plain\t" + url + "\n").toUtf8());
    EXPECT_EQ(BookmarkEntries(w), QStringList{QStringLiteral("Plain")});

    // Again: refused with a message, the file as it was.
    const auto message = AnswerPopup();
    MenuEntry(w->BookmarksMenu, QStringLiteral("ActAddBookmark"))->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !message->isEmpty(); }, 5000));
    EXPECT_EQ(*message, url + QStringLiteral(" is already in the bookmarks."));
    EXPECT_EQ(BookmarkEntries(w), QStringList{QStringLiteral("Plain")});

    // Choosing the entry loads the page.
    ASSERT_TRUE(loadIn(w, QStringLiteral("long.html")));
    MenuEntry(w->BookmarksMenu, QStringLiteral("Plain"))->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->CurrentChild()->Title() == QLatin1String("Plain"); }, 15000));
    closeWindow(w);
}

TEST_F(FormIEActionsTest, ExportWritesTheBookmarksAndImportReadsThemBack)
{
    TBookmarks marks;
    ASSERT_TRUE(marks.Add(QStringLiteral("Tom & Jerry"), QStringLiteral("http://tom.example/")));
    ASSERT_TRUE(marks.Add(QStringLiteral("Plain"), server().Url(QStringLiteral("/plain.html"))));
    ASSERT_TRUE(marks.Save());
    const QByteArray before = ReadFile(TBookmarks::DefaultPath());
    TFormIE* w = openWindow(QStringLiteral("plain.html"));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(BookmarkEntries(w), (QStringList{QStringLiteral("Tom && Jerry"), QStringLiteral("Plain")}));

    const QString exported = Dir.filePath(QStringLiteral("exported.html"));
    const auto saved = ChooseFile(exported);
    MenuEntry(w->BookmarksMenu, QStringLiteral("ActExportBookmarks"))->trigger();
    ASSERT_TRUE(*saved);
    const QByteArray html = ReadFile(exported);
    EXPECT_TRUE(html.contains("<A HREF=\"http://tom.example/\">Tom &amp; Jerry</A>")) << html.constData();

    // The exported file read into an empty list gives the same bookmarks.
    ASSERT_TRUE(QFile::remove(TBookmarks::DefaultPath()));
    const auto opened = ChooseFile(exported);
    MenuEntry(w->BookmarksMenu, QStringLiteral("ActImportBookmarks"))->trigger();
    ASSERT_TRUE(*opened);
    EXPECT_EQ(ReadFile(TBookmarks::DefaultPath()), before);
    EXPECT_EQ(BookmarkEntries(w).size(), 2);
    closeWindow(w);
}

// A file made to harm: scripts and local files as addresses, control
// characters and markup in titles, a line that would make a second entry
// of the list file. Whatever passes the checks is added as plain text;
// a file with nothing acceptable is refused with a message naming it, and
// the list keeps every bookmark it had.
TEST_F(FormIEActionsTest, HostileImportIsRefusedAndLosesNoBookmark)
{
    TBookmarks marks;
    ASSERT_TRUE(marks.Add(QStringLiteral("Plain"), server().Url(QStringLiteral("/plain.html"))));
    ASSERT_TRUE(marks.Save());
    const QByteArray before = ReadFile(TBookmarks::DefaultPath());
    TFormIE* w = openWindow(QStringLiteral("plain.html"));
    ASSERT_NE(w, nullptr);

    const QString hostile = Dir.filePath(QStringLiteral("hostile.html"));
    QFile f(hostile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<!DOCTYPE NETSCAPE-Bookmark-file-1><DL>\n"
            "<DT><A HREF=\"javascript:alert(1)\">Run me</A>\n"
            "<DT><A HREF=\"data:text/html,<script>x</script>\">Data</A>\n"
            "<DT><A HREF=\"vbscript:msgbox\">VB</A>\n"
            "<DT><A HREF=\"http://\">Empty host</A>\n"
            "</DL>\n");
    f.close();
    const auto opened = ChooseFile(hostile);
    const auto message = AnswerPopup();
    MenuEntry(w->BookmarksMenu, QStringLiteral("ActImportBookmarks"))->trigger();
    ASSERT_TRUE(*opened);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !message->isEmpty(); }, 5000));
    EXPECT_EQ(*message, QStringLiteral("The file %1 holds no bookmarks.").arg(hostile));
    EXPECT_EQ(ReadFile(TBookmarks::DefaultPath()), before);

    // Too big to be a bookmarks file: refused unread.
    const QString huge = Dir.filePath(QStringLiteral("huge.html"));
    QFile h(huge);
    ASSERT_TRUE(h.open(QIODevice::WriteOnly));
    h.write("<DT><A HREF=\"http://ok.example/\">OK</A>\n");
    h.write(QByteArray(TBookmarks::kMaxImportBytes, ' '));
    h.close();
    const auto openedHuge = ChooseFile(huge);
    const auto messageHuge = AnswerPopup();
    MenuEntry(w->BookmarksMenu, QStringLiteral("ActImportBookmarks"))->trigger();
    ASSERT_TRUE(*openedHuge);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !messageHuge->isEmpty(); }, 5000));
    EXPECT_EQ(*messageHuge, QStringLiteral("The file %1 holds no bookmarks.").arg(huge));
    EXPECT_EQ(ReadFile(TBookmarks::DefaultPath()), before);

    // Mixed: the good entry comes in, titles as text on one line, the rest
    // is dropped, and the old one stays.
    const QString mixed = Dir.filePath(QStringLiteral("mixed.html"));
    QFile m(mixed);
    ASSERT_TRUE(m.open(QIODevice::WriteOnly));
    m.write("<DT><A HREF=\"javascript:alert(1)\">Run me</A>\n"
            "<DT><A HREF=\"file:///etc/passwd\" ADD_DATE=\"1\">Local</A>\n"
            "<DT><A HREF=\"http://good.example/a\">Good &amp; &lt;b&gt;bold&lt;/b&gt;\tline&#10;[Client]</A>\n");
    m.close();
    const auto openedMixed = ChooseFile(mixed);
    MenuEntry(w->BookmarksMenu, QStringLiteral("ActImportBookmarks"))->trigger();
    ASSERT_TRUE(*openedMixed);
    QTest::qWait(200);
    TBookmarks after;
    ASSERT_TRUE(after.Load());
    ASSERT_GE(after.Count(), 2);
    EXPECT_EQ(after.Items().first(), marks.Items().first());
    QStringList urls;
    for (const TBookmark& b : after.Items()) {
        urls << b.url;
        EXPECT_FALSE(b.title.contains(u'\n') || b.title.contains(u'\t')) << b.title.toStdString();
    }
    EXPECT_TRUE(urls.contains(QStringLiteral("http://good.example/a")));
    EXPECT_FALSE(urls.join(u' ').contains(QLatin1String("javascript")));
    const QByteArray list = ReadFile(TBookmarks::DefaultPath());
    EXPECT_EQ(list.count('\n'), after.Count()) << list.constData();
    closeWindow(w);
}

TEST_F(FormIEActionsTest, OrganizeRenamesMovesAndDeletes)
{
    TBookmarks marks;
    ASSERT_TRUE(marks.Add(QStringLiteral("One"), QStringLiteral("http://one.example/")));
    ASSERT_TRUE(marks.Add(QStringLiteral("Two"), QStringLiteral("http://two.example/")));
    ASSERT_TRUE(marks.Add(QStringLiteral("Three"), QStringLiteral("http://three.example/")));
    ASSERT_TRUE(marks.Save());
    TFormIE* w = openWindow(QStringLiteral("plain.html"));
    ASSERT_NE(w, nullptr);

    QStringList seen;
    const auto organized = WhenShown<QDialog>(
        [&seen](QDialog* d) {
            auto* list = d->findChild<QListWidget*>();
            const auto press = [d](const QString& text) {
                for (QPushButton* b : d->findChildren<QPushButton*>())
                    if (b->text() == text) {
                        b->click();
                        return;
                    }
                ADD_FAILURE() << "no button " << text.toStdString();
            };
            for (int i = 0; i < list->count(); ++i)
                seen << list->item(i)->text();
            // "Three" up one, "One" deleted, "Two" renamed.
            list->setCurrentRow(2);
            press(QStringLiteral("Move up"));
            list->setCurrentRow(0);
            press(QStringLiteral("Delete"));
            WhenShown<QInputDialog>([](QInputDialog* in) {
                in->setTextValue(QStringLiteral("Second"));
                in->accept();
            });
            list->setCurrentRow(1);
            press(QStringLiteral("Rename"));
            press(QStringLiteral("Close"));
        },
        [](QDialog* d) { return d->windowTitle() == QLatin1String("Organize bookmarks..."); });
    MenuEntry(w->BookmarksMenu, QStringLiteral("ActOrganizeBookmarks"))->trigger();
    ASSERT_TRUE(*organized);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")}));
    TBookmarks after;
    ASSERT_TRUE(after.Load());
    ASSERT_EQ(after.Count(), 2);
    EXPECT_EQ(after.Items()[0], (TBookmark{QStringLiteral("Three"), QStringLiteral("http://three.example/")}));
    EXPECT_EQ(after.Items()[1], (TBookmark{QStringLiteral("Second"), QStringLiteral("http://two.example/")}));
    EXPECT_EQ(BookmarkEntries(w), (QStringList{QStringLiteral("Three"), QStringLiteral("Second")}));
    closeWindow(w);
}
