// The download windows and the Update window, with the shipped language
// texts, against a real local HTTP server.
#include "../ui/uitest.h"
#include "config/ini.h"
#include "config/lang.h"
#include "ui/web/downloadform.h"
#include "ui/web/downloadprogress.h"
#include "ui/web/formupdate.h"
#include "ui/web/webdlprogress.h"
#include "ui/web/webfileinfoui.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/messagepopup.h"
#include "ui/widgets/talvobox.h"
#include "updatetest.h"
#include "waitfor.h"
#include "web/downloadtofile.h"
#include "web/webfileinfo.h"
#include "webtest.h"

#include <gtest/gtest.h>

#include "testpaths.h"
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>

namespace {
// The widget tree with the shipped language databases.
class WebUiTree : public UiTree {
public:
    // Copies the English and German language databases from the source tree into the test tree
    // under lang/, then opens English. The windows built later take their captions from these
    // files, so the texts the tests compare are the shipped English ones. A file that fails to
    // open is reported, but the loop goes on and writes empty content for it.
    WebUiTree()
    {
        for (const char* lang : {"english", "deutsch"}) {
            QFile f((TestSourceDir() + QStringLiteral("/data/lang/")) + QLatin1String(lang) + QStringLiteral(".tli"));
            EXPECT_TRUE(f.open(QIODevice::ReadOnly));
            write(QStringLiteral("lang/") + QLatin1String(lang) + QStringLiteral(".tli"), f.readAll());
        }
        // This runs after both files are written, because the language it opens must already be in
        // the tree.
        OpenLanguage(QStringLiteral("english"));
    }
};

// Walks every widget the application holds and keeps those that cast to W and are shown at that
// moment. The result is empty when none are open. The polling timers below use it to find windows
// that the code under test opens on its own, inside its blocking calls.
template <typename W>
QList<W*> visible()
{
    QList<W*> found;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* x = qobject_cast<W*>(w); x && x->isVisible())
            found << x;
    return found;
}

// Answers the program's modal boxes and popups as they come, noting their
// texts: boxes with the button of the given result, popups with OK.
class Answerer : public QObject {
public:
    // The 20 ms timer starts at construction, so it fires inside the modal loops of the blocking
    // calls that follow. It answers only while this object lives, because destroying the object
    // destroys its timer.
    explicit Answerer(int boxResult) : FResult(boxResult)
    {
        connect(&FTimer, &QTimer::timeout, this, [this] { answer(); });
        FTimer.start(20);
    }
    // The texts of the answered boxes and popups, in the order they were handled, each prefixed
    // with "box: " or "popup: ".
    QStringList Seen;

private:
    void answer()
    {
        for (TTalvoBox* box : visible<TTalvoBox>()) {
            Seen << QStringLiteral("box: ") + box->UpperText->text();
            // ButtonResults and Buttons are read as parallel lists: if FResult sits at index 1 of
            // ButtonResults, the button at index 1 is clicked. When the result is not offered
            // (index -1), the first button is clicked.
            const qsizetype i = box->ButtonResults.indexOf(FResult);
            box->Buttons.value(i < 0 ? 0 : i)->click();
        }
        for (TMessagePopup* p : visible<TMessagePopup>()) {
            // Popups with a positive Timeout are neither clicked nor recorded, so Seen lists only
            // popups that need OK. A timed notice stays open for the test to inspect.
            if (p->Timeout > 0)
                continue; // timed notices close themselves
            Seen << QStringLiteral("popup: ") + p->Text().trimmed();
            p->OkButton->click();
        }
    }
    QTimer FTimer;
    int FResult;
};

} // namespace

// The bar shows the whole percent, truncated: 123456 of 1000000 is 12.3456%, so the bar reads 12.
// The next step, 100000, would be 10, but the bar keeps 12 while the label shows the new count.
// Counts are grouped with commas.
TEST(DownloadWindows, ProgressWindowShowsGroupedCountsAndNeverMovesBack)
{
    WebUiTree t;
    TDownloadProgress w;
    EXPECT_EQ(w.Panel->size(), QSize(272, 123));
    EXPECT_EQ(w.formcaption->text(), QStringLiteral("Download"));
    EXPECT_EQ(w.btnCancel->text(), QStringLiteral("&Cancel"));
    EXPECT_FALSE(w.PlacementMemory);
    struct Step {
        qint64 received, total;
        int bar;
        const char* text;
    } steps[] = {
        {0, 1000000, 0, "0 / 1,000,000"},
        {123456, 1000000, 12, "123,456 / 1,000,000"},
        // A smaller count (a restarted transfer) does not move the bar back.
        {100000, 1000000, 12, "100,000 / 1,000,000"},
        {1000000, 1000000, 100, "1,000,000 / 1,000,000"},
    };
    for (const Step& s : steps) {
        w.Progress(s.received, s.total);
        EXPECT_EQ(w.pbarProgress->value(), s.bar) << s.text;
        EXPECT_EQ(w.lblProgress->text(), QLatin1String(s.text));
    }
    // Without a length only the count is shown.
    TDownloadProgress unknown;
    // A total of 0 counts as an unknown length: the label shows only the received count, and the
    // bar stays at 0.
    unknown.Progress(5000, 0);
    EXPECT_EQ(unknown.lblProgress->text(), QStringLiteral("5,000"));
    EXPECT_EQ(unknown.pbarProgress->value(), 0);

    // The update window words its label differently. 1234567 of 2000000 is 61.7%, and the bar
    // reads 61, so this window also truncates rather than rounds.
    TWebDlProgress update;
    EXPECT_EQ(update.formcaption->text(), QStringLiteral("Download Progress"));
    update.Progress(1234567, 2000000);
    EXPECT_EQ(update.lblProgress->text(), QStringLiteral("1,234,567 of 2,000,000 bytes received."));
    EXPECT_EQ(update.pbarProgress->value(), 61);
}

class DownloadWindowsServer : public WebServerTest {
protected:
    // Clears the window factory that a test may install with InstallDownloadProgressWindow, so the
    // next test starts without it.
    void TearDown() override { SetDownloadProgressFactory(nullptr); }
    // A check page as the site signs it, for a tree that carries the key.
    QByteArray checkPage(const QByteArray& version, const UpdateKeys* signer = nullptr)
    {
        // Signs an update description whose file is a shell script on this server. The fixture's
        // Keys sign it unless another signer is given.
        return SignedUpdatePage(
            signer ? *signer : Keys,
            UpdateDescription(version, Server.Url(QStringLiteral("/bin/setup/talvo-setup.sh")), "#!/bin/sh\n"));
    }
    // The key pair whose public half the update tests write into the tree as update-key.pem.
    UpdateKeys Keys;
};

TEST_F(DownloadWindowsServer, DownloadToFileShowsItsWindowAndCancels)
{
    WebUiTree t;
    // Installs the progress window that DownloadToFile shows; TearDown removes it again.
    InstallDownloadProgressWindow();
    QTemporaryDir dir;
    QWidget panel;
    panel.resize(600, 400);
    panel.show();

    // A download that takes a while: look at the window, then cancel it.
    QString caption;
    QWidget* parentSeen = nullptr;
    QTimer poll;
    // DownloadToFile blocks, so this timer runs inside its event loop. It records the window's
    // label and parent, and clicks Cancel only once the bar has moved past 0, so the window has
    // shown some progress before it is cancelled.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (TDownloadProgress* w : visible<TDownloadProgress>()) {
            caption = w->lblDownloading->text();
            parentSeen = w->parentWidget();
            if (w->pbarProgress->value() > 0)
                w->btnCancel->click();
        }
    });
    poll.start(20);
    const QString target = dir.filePath(QStringLiteral("big.bin"));
    // The slow path keeps the transfer running long enough for the cancel to land. A cancelled
    // download returns false, leaves no target file, closes its window and restores the cursor.
    EXPECT_FALSE(DownloadToFile(&panel, Server.Url(QStringLiteral("/slow?n=1000000&ms=10")), target));
    poll.stop();
    EXPECT_EQ(caption, QStringLiteral("Downloading big.bin"));
    EXPECT_EQ(parentSeen, &panel);
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(visible<TDownloadProgress>().isEmpty());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Closing the window is a cancel too: the download does not go on
    // unseen.
    QTimer closer;
    // This closes the window instead of clicking Cancel, and expects the same result: false, and
    // no file.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (TDownloadProgress* w : visible<TDownloadProgress>())
            if (w->pbarProgress->value() > 0)
                w->close();
    });
    closer.start(20);
    EXPECT_FALSE(DownloadToFile(&panel, Server.Url(QStringLiteral("/slow?n=1000000&ms=10")), target));
    closer.stop();
    EXPECT_FALSE(QFile::exists(target));

    // Without a panel the window stands alone; a quick download completes.
    ASSERT_TRUE(DownloadToFile(nullptr, Server.Url(QStringLiteral("/bytes?n=70000")), target));
    EXPECT_EQ(QFileInfo(target).size(), 70000);
    EXPECT_TRUE(visible<TDownloadProgress>().isEmpty());
}

// Sizes are divided by 1024 and truncated, while the rate uses 1000: 100000 bytes gives 97k, and
// 100000 bytes in 900 ms gives 111.1k/sec. Under one second, the time left is 00:00:00. For
// 1024000 bytes left at 102.4k/sec, the time left is 10 s. A near-zero rate shows 9999:00:00, and
// its rate is padded to four characters (" 0.0"). A total of 0 drops the "of" part and shows
// --:--:-- as the time left.
TEST(DownloadWindows, LinkDownloadTexts)
{
    WebUiTree t;
    struct Case {
        qint64 total, received, elapsed;
        const char* timeLeft;
        const char* status;
    } cases[] = {
        // The first second knows no rate yet.
        {2000000, 100000, 900, "00:00:00", "97k of 1953k (at 111.1k/sec)"},
        {2048000, 1024000, 10000, "00:00:10", "1000k of 2000k (at 102.4k/sec)"},
        {10240000, 1024, 3600000, "9999:00:00", "1k of 10000k (at  0.0k/sec)"},
        {0, 50000, 1000, "--:--:--", "48k (at 50.0k/sec)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TDownLoadForm::TimeLeftText(c.total, c.received, c.elapsed), QLatin1String(c.timeLeft));
        EXPECT_EQ(TDownLoadForm::StatusText(c.total, c.received, c.elapsed), QLatin1String(c.status));
    }
}

// A success ends the modal run with mrOk. A 404 calls OnFailure with "File not found", ends with
// mrCancel and leaves no file. 300000 bytes shows as 292k, because 300000/1024 is 292.97,
// truncated.
TEST_F(DownloadWindowsServer, LinkDownloadWindowDownloadsAndClosesItself)
{
    WebUiTree t;
    QTemporaryDir dir;
    struct Case {
        const char* path;
        bool ok;
        const char* failure;
    } cases[] = {
        {"/slow?n=300000&ms=5", true, ""},
        {"/missing.zip", false, "File not found"},
    };
    for (const Case& c : cases) {
        const QString target = dir.filePath(QStringLiteral("file.zip"));
        TDownLoadForm form;
        EXPECT_EQ(form.size(), QSize(315, 152));
        EXPECT_EQ(form.Label1->text(), QStringLiteral("Status:"));
        EXPECT_EQ(form.Label2->text(), QStringLiteral("Time Left:"));
        EXPECT_EQ(form.CancelButton->text(), QStringLiteral("Cancel"));
        form.TargetPath = target;
        form.URL = Server.Url(QLatin1String(c.path));
        QString failure;
        form.OnFailure = [&](TDownLoadForm&, const QString& text) { failure = text; };
        const int result = form.ShowModal();
        EXPECT_EQ(result, c.ok ? Tvorlage::mrOk : Tvorlage::mrCancel) << c.path;
        EXPECT_EQ(form.Succeeded(), c.ok);
        EXPECT_EQ(failure, QLatin1String(c.failure));
        EXPECT_EQ(QFile::exists(target), c.ok);
        if (c.ok) {
            EXPECT_EQ(QFileInfo(target).size(), 300000);
            EXPECT_TRUE(form.Status->text().startsWith(QStringLiteral("292k of 292k")))
                << qPrintable(form.Status->text());
        }
        // Removes the file so that the next case starts from an empty target.
        QFile::remove(target);
    }

    // Cancel: the window closes, no error box, nothing stays.
    TDownLoadForm form;
    form.TargetPath = dir.filePath(QStringLiteral("slow.zip"));
    form.URL = Server.Url(QStringLiteral("/slow?n=2000000&ms=10"));
    bool failed = false;
    form.OnFailure = [&](TDownLoadForm&, const QString&) { failed = true; };
    // After 400 ms, while ShowModal is running, Cancel is clicked. The checks below require that
    // OnFailure is not called and that no file, hidden ones included, remains in the folder.
    QTimer::singleShot(400, [&] { form.CancelButton->click(); });
    EXPECT_EQ(form.ShowModal(), Tvorlage::mrCancel);
    EXPECT_FALSE(failed);
    EXPECT_FALSE(QFile::exists(form.TargetPath));
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // Closing the window cancels as well.
    TDownLoadForm closed;
    closed.TargetPath = dir.filePath(QStringLiteral("closed.zip"));
    closed.URL = Server.Url(QStringLiteral("/slow?n=2000000&ms=10"));
    closed.OnFailure = [&](TDownLoadForm&, const QString&) { failed = true; };
    QTimer::singleShot(400, [&] { closed.close(); });
    EXPECT_EQ(closed.ShowModal(), Tvorlage::mrCancel);
    EXPECT_FALSE(failed);
    EXPECT_FALSE(closed.Succeeded());
    EXPECT_FALSE(QFile::exists(closed.TargetPath));
}

// UseIESettings is switched off, and Web/Host points at the test server. HomeURL is that host plus
// /check.html, and GetInfo reads the signed page from there into the labels.
TEST_F(DownloadWindowsServer, UpdateWindowReadsTheCheckPage)
{
    WebUiTree t;
    Keys.WritePublic(t.path(QStringLiteral("update-key.pem")));
    IniWriteString(QStringLiteral("Client"), QStringLiteral("UseIESettings"), QStringLiteral("0"));
    IniWriteString(QStringLiteral("Web"), QStringLiteral("Host"), Server.Url());
    Serve(QStringLiteral("check.html"), checkPage("457"));
    {
        TFormUpdate form;
        EXPECT_EQ(form.LabelTitle->text(), QStringLiteral("Check for product updates..."));
        EXPECT_EQ(form.ButtonUpdate->text(), QStringLiteral("Update Now!"));
        EXPECT_FALSE(form.ButtonInfo->isVisibleTo(&form));
        EXPECT_EQ(form.LabelYourVers->text(), QStringLiteral("Build ") + RunningBuild());
        EXPECT_EQ(form.WebFileInfo->sVersionAvailable,
                  QStringLiteral("You are running build %s.\rBuild %s is available."));
        EXPECT_EQ(form.WebFileInfo->HomeURL(), Server.Url(QStringLiteral("/check.html")));
        form.show();
        form.GetInfo();
        EXPECT_EQ(form.LabelVersion->text(), QStringLiteral("Build 457"));
        EXPECT_EQ(form.LabelDate->text(), QStringLiteral("12.12.2026"));
        EXPECT_EQ(form.LabelProdName->text(), QStringLiteral("Talvo"));
        // Centred in its panel.
        EXPECT_NEAR(form.ButtonUpdate->geometry().center().x(), form.Panel1->width() / 2, 1);
        // Instance() returns this form while it exists, and nullptr once the scope above has
        // destroyed it.
        EXPECT_EQ(TFormUpdate::Instance(), &form);
    }
    EXPECT_EQ(TFormUpdate::Instance(), nullptr);

    // A failed read says why in a notification.
    IniWriteString(QStringLiteral("Web"), QStringLiteral("Host"), Server.Url(QStringLiteral("/nothing")));
    TFormUpdate form;
    form.show();
    Answerer answerer(Tvorlage::mrOk);
    // The component's own dialog for the failed status comes first.
    QTimer boxes;
    QObject::connect(&boxes, &QTimer::timeout, [&] {
        if (QWidget* m = QApplication::activeModalWidget(); m && m->inherits("QMessageBox"))
            m->close();
    });
    boxes.start(20);
    form.GetInfo();
    EXPECT_EQ(answerer.Seen, QStringList{QStringLiteral("popup: Get Info failed due to:\nFile not found")});
}

// A check page signed with another key: the window shows none of it, the
// user is told why in the program's language, and the automatic check
// offers nothing.
TEST_F(DownloadWindowsServer, UpdateWindowRefusesAPageItCannotVerify)
{
    WebUiTree t;
    Keys.WritePublic(t.path(QStringLiteral("update-key.pem")));
    IniWriteString(QStringLiteral("Client"), QStringLiteral("UseIESettings"), QStringLiteral("0"));
    IniWriteString(QStringLiteral("Web"), QStringLiteral("Host"), Server.Url());
    // A second key pair, never written to the tree, signs a page that offers a newer build.
    UpdateKeys attacker;
    Serve(QStringLiteral("check.html"), checkPage(QByteArray::number(RunningBuild().toInt() + 1), &attacker));
    // Entry 17 of the Update section holds the refusal text. Asserting that it is non-empty keeps
    // the comparisons below from passing trivially.
    const QString refused = LangText(QStringLiteral("Update"), 17);
    ASSERT_FALSE(refused.isEmpty());
    {
        // The automatic check finds the signature wrong: it returns nullptr and shows neither a
        // box nor a popup.
        Answerer answerer(Tvorlage::mrYes);
        EXPECT_EQ(RunAutomaticUpdateCheck(), nullptr);
        EXPECT_TRUE(answerer.Seen.isEmpty());
    }
    TFormUpdate form;
    form.show();
    Answerer answerer(Tvorlage::mrOk);
    QStringList boxes;
    QTimer closer;
    // Records each modal QMessageBox as "title: text" before closing it. Exactly one such box,
    // "Update refused", is expected, followed by the popup.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* m = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxes << m->windowTitle() + QStringLiteral(": ") + m->text();
            m->close();
        }
    });
    closer.start(20);
    form.GetInfo();
    EXPECT_EQ(boxes, QStringList{QStringLiteral("Update refused: ") + refused});
    EXPECT_EQ(answerer.Seen, QStringList{QStringLiteral("popup: Get Info failed due to:\n") + refused});
    // Nothing from the refused page reaches the labels, and the update component is left inactive.
    EXPECT_TRUE(form.LabelVersion->text().isEmpty());
    EXPECT_TRUE(form.LabelProdName->text().isEmpty());
    EXPECT_FALSE(form.WebFileInfo->Active());
}

TEST_F(DownloadWindowsServer, AutomaticCheckAsksAndOpensTheUpdateWindow)
{
    WebUiTree t;
    Keys.WritePublic(t.path(QStringLiteral("update-key.pem")));
    IniWriteString(QStringLiteral("Client"), QStringLiteral("UseIESettings"), QStringLiteral("0"));
    IniWriteString(QStringLiteral("Web"), QStringLiteral("Host"), Server.Url());

    // The same build: nothing is shown.
    Serve(QStringLiteral("check.html"), checkPage(RunningBuild().toLatin1()));
    {
        Answerer answerer(Tvorlage::mrYes);
        // With the same build on the page, the check shows nothing and returns nullptr.
        EXPECT_EQ(RunAutomaticUpdateCheck(), nullptr);
        EXPECT_TRUE(answerer.Seen.isEmpty());
    }
    // A newer build: the user is asked; No leaves it at that.
    Serve(QStringLiteral("check.html"), checkPage(QByteArray::number(RunningBuild().toInt() + 1)));
    {
        // For a newer build the user is asked once; answering No returns nullptr, and no window
        // opens.
        Answerer answerer(Tvorlage::mrNo);
        EXPECT_EQ(RunAutomaticUpdateCheck(), nullptr);
        EXPECT_EQ(answerer.Seen, QStringList{QStringLiteral("box: A newer build of Talvo is available.")});
    }
    {
        Answerer answerer(Tvorlage::mrYes);
        bool sessionClosed = false;
        // Answering Yes returns the visible update window already filled with the newer build. The
        // callback passed in is the one that OnCloseSession calls.
        QPointer<TFormUpdate> form = RunAutomaticUpdateCheck([&] { sessionClosed = true; });
        ASSERT_TRUE(form);
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(form->LabelVersion->text(), QStringLiteral("Build %1").arg(RunningBuild().toInt() + 1));
        form->OnCloseSession();
        EXPECT_TRUE(sessionClosed);
        form->close();
        // The QPointer becomes null once the closed form is deleted, so this waits for that
        // deletion.
        ASSERT_TRUE(WaitFor([&] { return form.isNull(); }));
    }
    // The server does not answer: a timed notice naming the proxy setting.
    IniWriteString(QStringLiteral("Web"), QStringLiteral("Host"), QStringLiteral("http://127.0.0.1:1"));
    EXPECT_EQ(RunAutomaticUpdateCheck(), nullptr);
    const QList<TMessagePopup*> popups = TMessagePopup::OpenPopups();
    ASSERT_EQ(popups.size(), 1);
    EXPECT_EQ(popups[0]->Timeout, 5000);
    EXPECT_EQ(popups[0]->Text().trimmed(),
              QStringLiteral("The update server could not be reached (proxy , port : no proxy is in use)."));
    // The timed notice is still open at this point, so the test deletes it itself.
    delete popups[0];
}

TEST(DownloadWindows, InstallersStartAsScriptsWithTheirSwitches)
{
    // A .sh installer runs under /bin/sh. Its switch string is split at blanks outside quotes, the
    // quotes are dropped (/DIR="/opt/my talvo/" becomes /DIR=/opt/my talvo/), and the leading
    // blank adds no empty argument.
    EXPECT_EQ(TWebFileInfoUI::InstallerCommand(QStringLiteral("/tmp/dl/talvo-setup.sh"),
                                               QStringLiteral(" /SP- /DIR=\"/opt/my talvo/\"")),
              (QStringList{QStringLiteral("/bin/sh"), QStringLiteral("/tmp/dl/talvo-setup.sh"), QStringLiteral("/SP-"),
                           QStringLiteral("/DIR=/opt/my talvo/")}));
    // The signed archive hash the update component adds is a switch of its own.
    EXPECT_EQ(
        TWebFileInfoUI::InstallerCommand(QStringLiteral("/tmp/dl/talvo-setup.sh"),
                                         QStringLiteral(" /SP- /DIR=\"/opt/my talvo/\" /SHA256=") + QString(64, u'a')),
        (QStringList{QStringLiteral("/bin/sh"), QStringLiteral("/tmp/dl/talvo-setup.sh"), QStringLiteral("/SP-"),
                     QStringLiteral("/DIR=/opt/my talvo/"), QStringLiteral("/SHA256=") + QString(64, u'a')}));
    // A program archive is handed to the desktop.
    EXPECT_TRUE(TWebFileInfoUI::InstallerCommand(QStringLiteral("/tmp/dl/talvo.tar.gz"), QString()).isEmpty());
}
