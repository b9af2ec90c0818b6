// The main window opens a transfer window for every file offer, both kinds:
// its user's own offer that the buddy accepted, and a buddy's offer. Alice
// is the main window logged in to the real account server; bob is a session
// of this test that plays the other side.
#include "../app/clienttree.h"
#include "accountserver.h"
#include "config/ini.h"
#include "serverutil.h"
#include "session/clientobject.h"
#include "session/talvo.h"
#include "session/talvodccsend.h"
#include "ui/main/form_main.h"
#include "ui/peer/ftalvosend.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QUrl>
#include <memory>

namespace {
// Collects every open template that is a TfTalvoSend, in the order AllTemplates gives. Below,
// first() is taken as the earlier window and last() as the later one.
QList<TfTalvoSend*> TransferWindows()
{
    QList<TfTalvoSend*> out;
    for (Tvorlage* t : Tvorlage::AllTemplates())
        if (auto* w = qobject_cast<TfTalvoSend*>(t))
            out << w;
    return out;
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    // A file that can't be opened gives an empty array, which never equals the non-empty contents
    // compared below.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

TEST(MainWindowTransfers, BothKindsOfOffersOpenATransferWindow)
{
    TAccountServerProcess server;
    TAccountServerConfig config;
    config.Demo = true;
    ASSERT_TRUE(server.Start(config)) << qPrintable(server.Log());
    const quint16 peerPort = FreeLoopbackPortOn({QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")});

    ClientTree tree;
    tree.WriteAliceAccount(server.Address(), server.LoginPort(), peerPort, QStringLiteral("127.0.0.2"));
    tree.write(QStringLiteral("db/userlist.dat"), "bob|100001\r\n");

    Tform_main form;
    // Ask and AskPeer accept every question with 1 and count it. Beep counts the beeps; the test
    // checks it after each offer.
    int beeps = 0, asked = 0;
    form.Ui.Notification = [](const QString&) {};
    form.Ui.TimedNotification = [](const QString&, int) {};
    form.Ui.Error = [](int, const QString&, const QString&) { return 1; };
    form.Ui.Message = [](const QString&) {};
    form.Ui.Ask = [&](const QString&, const QString&) {
        ++asked;
        return 1;
    };
    form.Ui.AskPeer = [&](const QString&, const QString&, const QString&) {
        ++asked;
        return 1;
    };
    form.Ui.TimedPopup = [](const QString&, const QString&, const QString&, int, const QString&) {};
    form.Ui.CloseTimedPopup = [](const QString&) {};
    form.Ui.Beep = [&] { ++beeps; };
    form.Ui.PlaySound = [](const QString&) {};
    form.Ui.OpenUrl = [](const QUrl&) { return true; };
    form.FormCreate({});

    // Bob, with a transfer of his own for each offer.
    TTalvo bob;
    bob.setcrypt(true);
    bob.setTID(QStringLiteral("100001"));
    bob.setPasswd(QStringLiteral("bob123"));
    bob.setUserName(QStringLiteral("bob"));
    bob.setBindAddress(QStringLiteral("127.0.0.3"));
    bob.setServerPort(QString::number(peerPort));
    bob.setLoginAddr(server.Address());
    bob.setLoginPort(QString::number(server.LoginPort()));
    QTemporaryDir bobFiles;
    std::vector<std::unique_ptr<TTalvoDCCSend>> bobTransfers;
    // Bob accepts every direct connection that reaches him.
    bob.OnDirectLogin = [](TClientObject& peer, const QString&, const QString&, const QString&) { peer.Accept(); };
    // self picks the side. When true, bob sends his own offer over his session's peer connection.
    // When false, he receives alice's offer from her address and port into bobFiles. The vector
    // keeps each transfer alive until the end of the test.
    bob.OnDCCSend = [&](TTalvo& s, bool self, const QString& tid, const QString& addr, const QString& port,
                        const QString& file, const QString& size) {
        auto d = std::make_unique<TTalvoDCCSend>();
        d->setBindAddress(s.BindAddress());
        if (self) {
            d->setClientObject(s.DCCPeer());
            d->StartSend(tid, file, size);
        } else {
            d->StartReceive(tid, port, size, OfferedFileTarget(bobFiles.path(), file), addr);
        }
        bobTransfers.push_back(std::move(d));
    };
    // Bob must reach onMain before alice connects, so his record shows up in her online list.
    ASSERT_TRUE(bob.Login(true));
    ASSERT_TRUE(WaitFor([&] { return bob.TalvoMode() == onMain; }, 10000));

    form.ConnectAction();
    QString bobRecord;
    ASSERT_TRUE(WaitFor(
        [&] {
            for (const QString& r : form.Talvokom->OnlineList())
                if (r.startsWith(QLatin1String("100001@")))
                    bobRecord = r;
            return !bobRecord.isEmpty();
        },
        15000))
        << qPrintable(server.Log());

    // Alice's own offer: bob accepts, her window sends.
    const QByteArray content(200000, 'a');
    tree.write(QStringLiteral("out/letter.txt"), content);
    ASSERT_TRUE(form.Talvokom->ConnectPeerFile(bobRecord, QStringLiteral("File Send|for you"), content.size(),
                                               tree.path(QStringLiteral("out/letter.txt"))));
    ASSERT_TRUE(WaitFor([&] { return TransferWindows().size() == 1; }, 10000));
    TfTalvoSend* sending = TransferWindows().first();
    // Sending windows take console text 59 and receiving windows take text 60.
    EXPECT_EQ(sending->windowTitle(), LangText(QStringLiteral("console"), 59));
    EXPECT_EQ(sending->lbl_sender->text(), QStringLiteral("bob"));
    EXPECT_EQ(sending->DCCSend->Mode(), dm_send);
    ASSERT_TRUE(WaitFor([&] { return sending->DCCSend->Complete(); }, 20000));
    // Alice's window being done is not enough; bob's receiving transfer has to finish before his
    // copy is compared byte for byte.
    ASSERT_TRUE(WaitFor([&] { return !bobTransfers.empty() && bobTransfers.back()->Complete(); }, 10000));
    EXPECT_TRUE(ReadAll(bobFiles.filePath(QStringLiteral("letter.txt"))) == content);
    EXPECT_EQ(beeps, 1);

    // Bob's offer: alice's user accepts the connection, her window receives
    // into her download folder.
    QTemporaryDir bobOut;
    const QString bobFile = bobOut.filePath(QStringLiteral("photo.bin"));
    {
        QFile f(bobFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(30000, 'p'));
    }
    ASSERT_TRUE(bob.ConnectPeerFile(QStringLiteral("100000@127.0.0.2:N:alice"), QStringLiteral("File Send|a photo"),
                                    30000, bobFile));
    ASSERT_TRUE(WaitFor([&] { return TransferWindows().size() == 2; }, 10000));
    // Once when bob's connection came, once for the offer itself.
    EXPECT_EQ(asked, 2);
    TfTalvoSend* receiving = TransferWindows().last();
    EXPECT_EQ(receiving->windowTitle(), LangText(QStringLiteral("console"), 60));
    EXPECT_EQ(receiving->DCCSend->Mode(), dm_receive);
    ASSERT_TRUE(WaitFor([&] { return receiving->DCCSend->Complete(); }, 20000));
    // Alice's download folder is files/ in her tree, and the file keeps the name bob offered.
    EXPECT_EQ(ReadAll(tree.path(QStringLiteral("files/photo.bin"))), QByteArray(30000, 'p'));
    EXPECT_EQ(beeps, 2);

    // An own offer whose file is gone by the time bob accepts: a beep, no window.
    ASSERT_TRUE(form.Talvokom->ConnectPeerFile(bobRecord, QStringLiteral("File Send|gone"), 10,
                                               tree.path(QStringLiteral("out/gone.txt"))));
    ASSERT_TRUE(WaitFor([&] { return beeps == 3; }, 10000));
    // Gives a late window time to appear before the windows are counted.
    Pump(200);
    EXPECT_EQ(TransferWindows().size(), 2);

    // The windows go before bob's transfers, and both go before bob and the main window are
    // destroyed at the end of the scope.
    for (TfTalvoSend* w : TransferWindows())
        delete w;
    bobTransfers.clear();
}
