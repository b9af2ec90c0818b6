#pragma once
// Tchat_win: the window of one private IRC conversation (a query). The
// output view `RichChat1` shows the conversation, the one-line input `Memo2`
// sends to the partner, and the private chat `privchat_irc` binds both to
// the IRC session. The window follows the partner's nick changes and tells
// when the partner quits.
//
// The chat-room dialog opens one when the session asks for a private
// window (its OnNewPrivWindow: a message arrived, or the user ran /QUERY or
// chose a private chat in a member list):
//
//   irc.OnNewPrivWindow = [](TTomIRC& irc, const QString& nick, const QString&, const QString&, bool) {
//       Tchat_win::Open(irc, nick);   // bound, listed, shown in front
//   };
//   Tchat_win* q = Tchat_win::Find(QStringLiteral("bob"));
//
// The caption is channels/68 + " " + nick; the window lists itself in the
// console's one-to-one menu under its caption (kind 1). Closing it frees it;
// its private chat leaves the session.

#include "ui/widgets/vorlage.h"

#include <QPointer>

class QAction;
class QMenu;
class TAvatarMemo;
class TChatInputMenu;
class TOutputMenu;
class TPrivChat;
class TRichChat;
class TTomIRC;

class Tchat_win : public Tvorlage {
    Q_OBJECT
public:
    // Creates the query window for nick bound to the session, lists it and
    // shows it in front with the input focused. Null when the nick the
    // server gave is no usable nick.
    static Tchat_win* Open(TTomIRC& irc, const QString& nick);
    // The open query with nick (compared as the server compares nicks).
    static Tchat_win* Find(const QString& nick);
    static QList<Tchat_win*> All();

    explicit Tchat_win(QWidget* owner = nullptr);
    ~Tchat_win() override;

    // Components.
    TRichChat* RichChat1 = nullptr;
    TAvatarMemo* Memo2 = nullptr;
    TPrivChat* privchat_irc = nullptr;
    QMenu* QueryContext = nullptr;
    TOutputMenu* OutputMenu = nullptr;
    QAction *mi_copy = nullptr, *mi_selectall = nullptr, *mi_log = nullptr;
    TChatInputMenu* popup_input = nullptr;

    void Bind(TTomIRC& irc, const QString& nick);
    const QString& Partner() const;
    TTomIRC* IRC() const;

    // The private chat's events: the partner's new nick, the partner quit.
    void NickChanged(const QString& newNick);
    void NickQuit();

    void FormShow() override;
    void FormClose(TCloseAction& action) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void applyChatColours();
    void focusInput();

    QPointer<TTomIRC> FIRC;
    bool FClosing = false;
};
