#pragma once
// The messenger window for widget tests: a program tree with the shipped
// language files and skins, a session logged in to a scripted main server
// (so every line the pages send can be read there), the buddy list, the
// memo inbox, and a recorder for what the window shows the user.

#include "../app/clienttree.h"
#include "../session/scriptserver.h"
#include "config/ini.h"
#include "config/lang.h"
#include "config/skinconfig.h"
#include "messenger/memoinbox.h"
#include "messenger/memooutbox.h"
#include "session/buddylist.h"
#include "session/talvo.h"
#include "ui/peer/messenger_dlg.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>

struct TShownPopup {
    QString text, title, tid, follow;
    int ms = 0;
};

class MessengerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        IniWriteInteger(QStringLiteral("Profile"), QStringLiteral("TID"), 100001);
        OpenLanguage(QStringLiteral("english"));
        OpenSkin(QStringLiteral("Talvo"));
        ResolveChatColors();
        tree.write(QStringLiteral("db/userlist.dat"), "Anna|100002\r\nBert|100003\r\nMe|100001\r\n");
        ASSERT_TRUE(LoadBuddyList(buddies));
        // Anna is on-line at 127.0.0.1, Bert and the user off-line.
        QStringList records = buddies.Records();
        records[0] = QStringLiteral("100002@127.0.0.1:N:Anna");
        buddies.setRecords(records);
        FillSessionLists(buddies, session);
        session.setTID(QStringLiteral("100001"));
        session.setUserName(QStringLiteral("Me"));
    }
    void TearDown() override { delete w.data(); }

    // The session's memo answers as the main window takes them: a stored
    // memo's draft goes, one not sent keeps it and comes back to the
    // messenger when it is open.
    void wireOutbox()
    {
        session.OnMemoSent = [this](TTalvo&, const QString& tid, const QString& subject) { outbox.Sent(tid, subject); };
        session.OnMemoNotSent = [this](TTalvo& s, const QString& tid, const QString& subject, const QStringList&) {
            const QString draft = outbox.NotSent(tid, subject);
            const QString why = TMessenger_dlg::MemoNotSentText(s.MemoFailure(), s.DisplayName(tid), subject);
            if (w)
                w->MemoNotSent(draft, why);
            else
                notes << why;
        };
    }

    // Logs the session in to the scripted servers (the main server answers
    // every line with 200 unless a test says otherwise).
    void connectSession()
    {
        session.setPasswd(QStringLiteral("pw"));
        session.setLoginAddr(QStringLiteral("127.0.0.1"));
        session.setLoginPort(QString::number(login.port()));
        session.setServerPort(QStringLiteral("0"));
        login.onConnect = [this] { login.send(QStringLiteral("100 hi")); };
        login.onLine = [this](const QString&) {
            login.send(QStringLiteral("101 127.0.0.1\1") + QString::number(main.port()) + QStringLiteral("\1") +
                       QStringLiteral("1"));
            login.closeClient();
        };
        main.onConnect = [this] { main.send(QStringLiteral("200")); };
        main.onLine = [this](const QString&) { main.send(QStringLiteral("200")); };
        ASSERT_TRUE(session.Login(true));
        ASSERT_TRUE(WaitFor([&] { return session.TalvoMode() == onMain && main.hasClient(); }));
    }

    // Opens the messenger, on-line or not.
    void open(bool isOnline = true)
    {
        online = isOnline;
        TMessengerHost host;
        host.Session = &session;
        host.Inbox = &inbox;
        host.Outbox = &outbox;
        host.Buddies = &buddies;
        host.BuddyFileChanged = [this] {
            ++buddyFileChanged;
            LoadBuddyList(buddies);
        };
        host.OwnTid = [] { return QStringLiteral("100001"); };
        host.IsOnline = [this] { return online; };
        w = new TMessenger_dlg(host);
        w->Ui.Ask = [this](const QString& text, const QString& title) {
            asks << text + u'|' + title;
            return askAnswer;
        };
        w->Ui.TimedPopup = [this](const QString& text, const QString& title, const QString& tid, int ms,
                                  const QString& follow) {
            popups.append({text, title, tid, follow, ms});
        };
        w->Ui.Notification = [this](const QString& text) { notes << text; };
        w->Ui.SaveFileName = [this](QWidget*, const QString& title, const QString&) {
            dialogTitles << title;
            return saveName;
        };
        w->Ui.OpenFileName = [this](QWidget*, const QString&, const QString&) { return openName; };
        w->show();
        w->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(w.data()));
        w->OnlineStateChanged(online);
    }

    // Lines the main server got that start with a verb.
    QStringList sent(const QString& verb) const
    {
        QStringList out;
        for (const QString& l : main.lines)
            if (l == verb || l.startsWith(verb + u' '))
                out << l;
        return out;
    }

    // Writes a message file as the store would.
    QString store(const QString& sender, const QString& subject, const QString& date, const QStringList& body)
    {
        TPendingMemo m;
        m.Begin(sender, subject, date);
        for (const QString& l : body)
            m.AddLine(l);
        return inbox.Store().StoreMessage(m).Id;
    }

    ClientTree tree;
    ScriptServer login{false};
    ScriptServer main{false};
    TTalvo session;
    TBuddyList buddies;
    TMemoInbox inbox{session};
    TMemoOutbox outbox{session};
    QPointer<TMessenger_dlg> w;
    bool online = true;
    int buddyFileChanged = 0;
    int askAnswer = 1;
    QString saveName, openName;
    QStringList asks, notes, dialogTitles;
    QList<TShownPopup> popups;
};
