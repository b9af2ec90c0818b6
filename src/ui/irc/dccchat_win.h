#pragma once
// TfDccChat: the window of one IRC DCC chat. An output view above a
// one-line input that stays read-only until the connection is up; Enter
// sends the input's text to the partner. Status lines tell of the offer,
// the connection, its end and a cancel (language section UDCCChat). What
// the partner sends is shown as text and nothing else: it never reaches the
// IRC session's command interpreter.
//
//   TfDccChat::OpenOwn(irc, nick)                       own /DCC CHAT nick
//   TfDccChat::OpenIncoming(irc, nick, address, port)   an offer
//
// An offer that arrives is asked about first (connecting shows the partner
// this computer's address), unless the user switched the question off
// (DCC/ChatAutoAccept, the session's DCCChatAutoexcept).
//
// The window lists itself in the console's one-to-one menu; closing it
// frees it and its connection.

#include "ui/widgets/vorlage.h"

#include <QPointer>
#include <functional>

class TAvatarMemo;
class TChatInputMenu;
class TDCCChat;
class TRichChat;
class TTomIRC;

class TfDccChat : public Tvorlage {
    Q_OBJECT
public:
    explicit TfDccChat(QWidget* owner = nullptr);
    ~TfDccChat() override;

    TRichChat* RichChat1 = nullptr;
    TAvatarMemo* Memo2 = nullptr;
    TChatInputMenu* popup_input = nullptr;
    TDCCChat* DCCChat = nullptr; // freed with the window

    // Null when the window could not be listed (the user is told) or the
    // offer cannot be used (refusal says why).
    static TfDccChat* OpenOwn(TTomIRC& irc, const QString& nick);
    static TfDccChat* OpenIncoming(TTomIRC& irc, const QString& nick, const QString& address, const QString& port,
                                   QString* refusal = nullptr);
    // Windows opened for offers that came (connected or not, and questions
    // still open) at once; further offers are refused until the user
    // closes some.
    static constexpr int kMaxIncoming = 5;
    // How the window asks (OK = 1); tests answer here.
    static std::function<int(const QString& text, const QString& title, const QString& tid)>& Ask();

    void FormClose(TCloseAction& action) override;

private:
    void wire();
    void setInputOpen(bool open);
    void sendInput(const QString& text);

    QPointer<TTomIRC> FIRC;
    // Opened for an offer that came: what a flood of offers leaves behind.
    bool FFromOffer = false;
};
