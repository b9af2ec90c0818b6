#pragma once
// Helpers of the channel and query window tests: a program tree with the
// shipped English texts and a console, and an IRC session whose lines go to
// a list instead of a server (it counts as connected), with the chat-room
// dialog's part played by the test: rooms and queries open their windows,
// status texts are collected.

#include "chatuitest.h"
#include "config/ini.h"
#include "irc/tomirc.h"
#include "ui/irc/chat_win.h"
#include "ui/irc/fchannel.h"
#include "ui/irc/ircwindowhost.h"
#include "ui/widgets/form_maximized.h"
#include "ui/widgets/messagepopup.h"
#include "waitfor.h"

#include "testpaths.h"
#include <QApplication>
#include <QLabel>
#include <memory>

// key -> text of one section of the shipped English language file.
inline QMap<QString, QString> ShippedEnglish(const QString& section)
{
    QFile f((TestSourceDir() + QStringLiteral("/data/lang/english.tli")));
    f.open(QIODevice::ReadOnly);
    QMap<QString, QString> out;
    bool in = false;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromLatin1(raw).trimmed();
        if (line.startsWith(u'[')) {
            in = line == u'[' + section + u']';
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (in && eq > 0)
            out.insert(line.left(eq), line.mid(eq + 1));
    }
    return out;
}

// UChannel text n with its %s filled in order.
inline QString UText(int n, const QStringList& args = {})
{
    QString s = ShippedEnglish(QStringLiteral("UChannel")).value(QString::number(n));
    for (const QString& a : args)
        s.replace(s.indexOf(QLatin1String("%s")), 2, a);
    return s;
}

struct IrcUiTree : UiTree {
    IrcUiTree()
    {
        QFile f((TestSourceDir() + QStringLiteral("/data/lang/english.tli")));
        f.open(QIODevice::ReadOnly);
        write(QStringLiteral("lang/english.tli"), f.readAll());
        OpenLanguage(QStringLiteral("english"));
        console = std::make_unique<TForm_Maximized>();
        console->setGeometry(0, 0, 1000, 740);
        console->show();
    }
    ~IrcUiTree()
    {
        // Windows left open go before the console (and the sessions).
        for (TfChannel* w : TfChannel::All())
            delete w;
        for (Tchat_win* w : Tchat_win::All())
            delete w;
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        console.reset();
        IrcWindowHost() = TIrcWindowHost();
    }
    std::unique_ptr<TForm_Maximized> console;
};

// The windows that the session's events open, as the chat-room dialog
// opens them.
inline void OpenWindowsFor(TTomIRC& irc)
{
    irc.OnRoomJoin = [](TTomIRC& s, const QString& room, const QString&) { TfChannel::Open(s, room); };
    irc.OnNewPrivWindow = [](TTomIRC& s, const QString& nick, const QString&, const QString&, bool) {
        Tchat_win::Open(s, nick);
    };
}

struct WiredSession {
    TTomIRC irc;
    QStringList sent;   // lines sent, without CR LF
    QStringList status; // status texts for the dialog
    QStringList whois;  // PrepareWhois calls

    explicit WiredSession(const QString& nick = QStringLiteral("me"))
    {
        irc.setNick(nick);
        irc.setFloodLinesperSec(100);
        irc.setWireSink([this](const QByteArray& bytes) {
            for (const QByteArray& l : bytes.split('\n'))
                if (!l.trimmed().isEmpty())
                    sent << QString::fromUtf8(l).remove(u'\r');
        });
        OpenWindowsFor(irc);
        IrcWindowHost().ShowStatus = [this](const QString& s) { status << s; };
        IrcWindowHost().PrepareWhois = [this](TTomIRC&, const QString& nick) { whois << nick; };
    }
    // One line from the server, then what the event loop would do next
    // (the member list shows a NAMES reply).
    void line(const QString& l)
    {
        irc.ProcessLine(l);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    }
    QStringList take()
    {
        QStringList s = sent;
        sent.clear();
        return s;
    }
    // Joins a room (as the server confirms it) with the members of a NAMES
    // reply; the room's window.
    TfChannel* join(const QString& room, const QString& names)
    {
        line(u':' + irc.Nick() + QStringLiteral("!u@h JOIN :") + room);
        line(QStringLiteral(":irc 353 ") + irc.Nick() + QStringLiteral(" = ") + room + QStringLiteral(" :") + names);
        line(QStringLiteral(":irc 366 ") + irc.Nick() + u' ' + room + QStringLiteral(" :End of NAMES list"));
        return TfChannel::Find(room);
    }
};
