/*
 * Tests build one OfflineSession, attach room and private chats to it with addRoom and addPriv,
 * push server lines in through feed, and then compare `log` and `sent` with the expected text.
 * Session handlers, chat handlers and every attached view append to the same `log`, so a test can
 * check the order of events across all of them. Events are encoded as text with Ev and B, which
 * lets a whole exchange be compared as one QStringList. Each Room or Priv refers back to the
 * session, so the session must outlive every window it creates.
 */
#pragma once
// Stand-ins for the window controls a chat object binds to, and a session
// that runs without a socket: every event it fires is written to a log as
// "Name(arg|arg|...)", every line it would send is kept.

#include "irc/privchat.h"
#include "irc/roomchat.h"
#include "irc/tomirc.h"
#include "irc/userlist.h"
#include "irc/whoisresult.h"

#include <QStringList>
#include <memory>

// Keeps every line the chat object hands it in `lines`, in order. If `log` is set, it also copies
// each line into the shared event log.
struct FakeView : IChatView {
    QStringList lines;
    QStringList* log = nullptr; // when set, lines are logged as View(tag|line)
    QString tag;
    // Common path for all three IChatView entry points, so `lines` and the log always hold the
    // same lines in the same order. For example, tag "#a" and line "<bob> hi" log "View(#a|<bob>
    // hi)".
    void add(const QString& line)
    {
        lines << line;
        if (log)
            *log << QStringLiteral("View(") + tag + u'|' + line + u')';
    }
    void RenderLine(const QString& text) override { add(text); }
    // Chat lines are stored already formatted: nick "bob" and text "hi" become "<bob> hi", which
    // is what tests compare against.
    void AddChatLine(const QString& nick, const QString& text) override
    {
        add(u'<' + nick + QStringLiteral("> ") + text);
    }
    void AddText(const QString& text) override { add(text); }
};

// Holds the input text and a caret position, with nothing else behind them.
struct FakeInput : IChatInput {
    QString text;
    int caret = 0;
    QString Text() const override { return text; }
    // Setting the text moves the caret to its end: after SetText("abc") the caret is 3.
    void SetText(const QString& t) override
    {
        text = t;
        caret = int(t.size());
    }
    int CaretPosition() const override { return caret; }
    // The position is stored as given, with no check against the text length.
    void SetCaretPosition(int p) override { caret = p; }
};

// Counts BeginUpdate calls, so a test can see how often the chat started a batch update of its
// member list.
struct FakeUserList : TUserListItems {
    int updates = 0;
    void BeginUpdate() override { ++updates; }
};

// Builds the event text compared in tests: Ev("OnRoomJoin", {"#a", "x"}) gives "OnRoomJoin(#a|x)",
// and Ev("OnError") gives "OnError()".
inline QString Ev(const char* name, const QStringList& args = {})
{
    return QLatin1String(name) + u'(' + args.join(u'|') + u')';
}

// Writes flags as "1" or "0" so they can sit among the string arguments of Ev.
inline QString B(bool b)
{
    return b ? QStringLiteral("1") : QStringLiteral("0");
}

// A session without socket; Nick "me", Addr "irc.test".
struct OfflineSession {
    // The session is a member and handlers capture `this`, so an OfflineSession must not be copied
    // or moved once built.
    TTomIRC irc;
    QStringList log;  // events in order
    QStringList sent; // lines sent, without CR LF
    QByteArray wire;  // the bytes as they would go out

    // The nick, address and real name are fixed here so that expected lines in tests can name them
    // literally.
    OfflineSession()
    {
        irc.setNick(QStringLiteral("me"));
        irc.setAddr(QStringLiteral("irc.test"));
        irc.setRealName(QStringLiteral("Me Myself"));
        // Gets the outgoing bytes in place of a socket. `wire` keeps them exactly as given, while
        // `sent` gets one entry per call with a trailing CR LF removed, for example "NICK me\r\n"
        // becomes "NICK me".
        irc.setWireSink([this](const QByteArray& b) {
            wire += b;
            QByteArray l = b;
            if (l.endsWith("\r\n"))
                l.chop(2);
            sent << QString::fromUtf8(l);
        });
        hookAll();
    }

    // Hands one line to the session as if the server had sent it; anything it triggers lands in
    // `log` and `sent` before this returns only if the session handles it at once.
    void feed(const QString& line) { irc.ProcessLine(line); }

    // Replaces every session handler with one that logs the event name and its arguments through
    // Ev.
    void hookAll()
    {
        TTomIRC& s = irc;
        s.OnError = [this](TTomIRC&) { log << Ev("OnError"); };
        s.OnConnect = [this](TTomIRC&) { log << Ev("OnConnect"); };
        s.OnIRCConnected = [this](TTomIRC&, const QString& a) { log << Ev("OnIRCConnected", {a}); };
        s.OnSystemMessage = [this](TTomIRC&, const QString& a, const QString& b, const QString& c,
                                   TSystemMessageKind k) {
            // Enum kinds are logged as their number, so an expected entry uses QString::number of
            // the enum value.
            log << Ev("OnSystemMessage", {a, b, c, QString::number(k)});
        };
        s.OnNewPrivWindow = [this](TTomIRC&, const QString& a, const QString& b, const QString& c, bool q) {
            log << Ev("OnNewPrivWindow", {a, b, c, B(q)});
        };
        s.OnRoomJoin = [this](TTomIRC&, const QString& a, const QString& b) { log << Ev("OnRoomJoin", {a, b}); };
        s.OnRoomPart = [this](TTomIRC&, const QString& a, const QString& b) { log << Ev("OnRoomPart", {a, b}); };
        s.OnNickChanged = [this](TTomIRC&, const QString& a, const QString& b) { log << Ev("OnNickChanged", {a, b}); };
        s.OnNickError = [this](TTomIRC&, const QString& a, const QString& b) { log << Ev("OnNickError", {a, b}); };
        s.OnNickNotOnline = [this](TTomIRC&, const QString& a, const QString& b) {
            log << Ev("OnNickNotOnline", {a, b});
        };
        s.OnCannotJoin = [this](TTomIRC&, const QString& a, const QString& b) { log << Ev("OnCannotJoin", {a, b}); };
        s.OnRoomUserList = [this](TTomIRC&, const QString& a, const QString& b) {
            log << Ev("OnRoomUserList", {a, b});
        };
        s.OnRoomListStart = [this](TTomIRC&) { log << Ev("OnRoomListStart"); };
        s.OnRoomList = [this](TTomIRC&, const QString& a, const QString& b, const QString& c, bool n) {
            log << Ev("OnRoomList", {a, b, c, B(n)});
        };
        s.OnRoomListEnd = [this](TTomIRC&) { log << Ev("OnRoomListEnd"); };
        s.OnRoomModeResult = [this](TTomIRC&, const QString& a, const QString& b) {
            log << Ev("OnRoomModeResult", {a, b});
        };
        s.OnIsOnResult = [this](TTomIRC&, const QString& a, const QString& b) { log << Ev("OnIsOnResult", {a, b}); };
        // Buddy nicks are joined with commas inside one argument, so a list of "a" and "b" with
        // kind 1 logs "OnBuddyEvent(a,b|1)".
        s.OnBuddyEvent = [this](TTomIRC&, const QStringList& l, TBuddyEventKind k) {
            log << Ev("OnBuddyEvent", {l.join(u','), QString::number(k)});
        };
        s.OnSound = [this](TTomIRC&, const QString& a) { log << Ev("OnSound", {a}); };
        s.OnWhoIsResult = [this](TTomIRC&, const QString& a) { log << Ev("OnWhoIsResult", {a}); };
        s.OnUserIsAway = [this](TTomIRC&, const QString& a, const QString& b) { log << Ev("OnUserIsAway", {a, b}); };
        s.OnUserModeResult = [this](TTomIRC&, const QString& a, const QString& b) {
            log << Ev("OnUserModeResult", {a, b});
        };
        s.OnIamAway = [this](TTomIRC&) { log << Ev("OnIamAway"); };
        s.OnIamBack = [this](TTomIRC&) { log << Ev("OnIamBack"); };
        s.OnGetInvite = [this](TTomIRC&, const QString& a, const QString& b) { log << Ev("OnGetInvite", {a, b}); };
        s.OnUserlistStart = [this](TTomIRC&) { log << Ev("OnUserlistStart"); };
        s.OnUserListline = [this](TTomIRC&, const QString& a, const QString& b, const QString& c) {
            log << Ev("OnUserListline", {a, b, c});
        };
        s.OnUserlistEnd = [this](TTomIRC&) { log << Ev("OnUserlistEnd"); };
        s.OnWhoResult = [this](TTomIRC&, const QString& ch, const QString& u, const QString& h, const QString& srv,
                               const QString& n, bool away, bool ircop, bool op, bool voice, const QString& hops,
                               const QString& real) {
            // All eleven WHO fields are logged in the order of the handler's parameters, with the
            // four flags as 1 or 0.
            log << Ev("OnWhoResult", {ch, u, h, srv, n, B(away), B(ircop), B(op), B(voice), hops, real});
        };
        s.OnWhoResultEnd = [this](TTomIRC&, const QString& a) { log << Ev("OnWhoResultEnd", {a}); };
        s.OnPingReplay = [this](TTomIRC&, const QString& a, qint64 sec) {
            log << Ev("OnPingReplay", {a, QString::number(sec)});
        };
        s.OnDCCChat = [this](TTomIRC&, bool self, const QString& n, const QString& a, const QString& p) {
            log << Ev("OnDCCChat", {B(self), n, a, p});
        };
        s.OnDCCSend = [this](TTomIRC&, bool self, const QString& n, const QString& a, const QString& p,
                             const QString& f, const QString& size) {
            log << Ev("OnDCCSend", {B(self), n, a, p, f, size});
        };
        s.OnDCCResume = [this](TTomIRC&, const QString& n, const QString& kind, const QString& f, const QString& p,
                               const QString& pos) {
            log << Ev("OnDCCResume", {n, kind, f, p, pos});
        };
    }

    // A room chat with a view and a member list, its events logged.
    struct Room {
        // The view and member list live inside Room, and Room is handed out through unique_ptr, so
        // their addresses stay fixed after the chat has been given pointers to them.
        std::unique_ptr<TRoomChat> chat = std::make_unique<TRoomChat>();
        FakeView view;
        FakeUserList list;
    };
    // Builds a room chat named `name` whose view logs as View(name|...). It fills the member list
    // with `members` before the chat is attached to the session.
    std::unique_ptr<Room> addRoom(const QString& name, const QStringList& members = {})
    {
        auto r = std::make_unique<Room>();
        r->chat->setNickorRoomName(name);
        // The log and tag are set before the view is given to the chat, so no line the chat writes
        // escapes the log.
        r->view.log = &log;
        r->view.tag = name;
        r->chat->setOutputColorMemo(&r->view);
        r->chat->setUserList(&r->list);
        for (const QString& m : members)
            r->list.AddItem(m);
        // A copy of the name is captured by value because `name` is a reference that may not
        // outlive the returned room.
        const QString tag = name;
        r->chat->OnUserChange = [this, tag](TTomIRC&, const QString& room, const QString& u, const QString& o,
                                            const QString& reason, TUserEventKind k) {
            log << Ev("OnUserChange", {tag, room, u, o, reason, QString::number(k)});
        };
        r->chat->OnInfoChange = [this, tag](TTomIRC&) { log << Ev("OnInfoChange", {tag}); };
        r->chat->OnPartRoom = [this, tag](TTomIRC&) { log << Ev("OnPartRoom", {tag}); };
        r->chat->OnFullName = [this, tag](const QString& n, const QString& u, const QString& h) {
            log << Ev("OnFullName", {tag, n, u, h});
        };
        // The session is attached last, after the view, member list and every handler are in
        // place.
        r->chat->setIRC(&irc);
        return r;
    }

    struct Priv {
        std::unique_ptr<TPrivChat> chat = std::make_unique<TPrivChat>();
        FakeView view;
    };
    // Same wiring as addRoom for a private chat: its view logs under the nick, and its handlers
    // log with the nick as their first argument.
    std::unique_ptr<Priv> addPriv(const QString& nick)
    {
        auto p = std::make_unique<Priv>();
        p->chat->setNickorRoomName(nick);
        p->view.log = &log;
        p->view.tag = nick;
        p->chat->setOutputColorMemo(&p->view);
        const QString tag = nick;
        p->chat->OnIncommingMessage = [this, tag](TTomIRC&, const QString& s) {
            log << Ev("OnIncommingMessage", {tag, s});
        };
        p->chat->onNickChanged = [this, tag](TTomIRC&, const QString& s) { log << Ev("onNickChanged", {tag, s}); };
        p->chat->onNickQuit = [this, tag](TTomIRC&) { log << Ev("onNickQuit", {tag}); };
        // As with rooms, the session is attached only after the handlers are set.
        p->chat->setIRC(&irc);
        return p;
    }
};
