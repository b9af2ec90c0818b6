#pragma once
// TfPriv: the peer chat window. A column on the left shows the own avatar
// with the user's name and the partner's avatar with the partner's name; the
// output view `ausgabe` shows the chat, the one-line input `eingabe` along
// the bottom animates the own avatar, and the window's TTalvoChat binds both
// to the peer connection. Closing the window frees it and its TTalvoChat,
// which ends the connection.
//
// The opener (the main window) creates it, hands TalvoChat() to the
// connection, sets the names and the title, shows an initial message when
// there is one, and shows the window:
//
//   auto* w = new TfPriv();
//   chat = w->TalvoChat();
//   w->SetPartnerName(name);  w->SetOwnName(userName);  w->SetTitle(title);
//   w->ShowInitialMessage(DisplayName(sender), message, sender != ownTid);
//   w->show();
//
// The partner's avatar. Every received line reaches TalvoChatIncommingMessage.
// A line with the avatar tag names the partner's avatar between its first
// and second ':'. The change runs from the event loop, not inside the
// connection's receive handler, because it may show dialogs (the avatar
// download, error reports); a mark keeps a second tag line from starting
// another change meanwhile. Names that are not plain folder names are
// ignored. A missing avatar is fetched through ImportAvatarFromUrl; until
// the package import sets that hook the partner's picture stays as it is.
// An installed avatar is only read, never repaired (that is for installing
// and choosing one): when its description or frames are bad the partner's
// avatar shows the default picture, and the user is told once per name.
// A tag naming the avatar that is already shown changes nothing (no check,
// no reload). Afterwards the partner's avatar reacts to the line.

#include "ui/widgets/vorlage.h"

#include <QUrl>
#include <functional>
#include <memory>

class QLabel;
class QMenu;
class QAction;
class TAvatarAnimator;
class TAvatarMemo;
class TRichChat;
class TTalvoChat;

class TfPriv : public Tvorlage {
    Q_OBJECT
public:
    explicit TfPriv(QWidget* owner = nullptr);
    ~TfPriv() override;

    // Components.
    QWidget* pnl_avatars = nullptr;
    TAvatarAnimator* local_avatar = nullptr;
    QLabel* local_name = nullptr;
    TAvatarAnimator* remote_avatar = nullptr;
    QLabel* remote_name = nullptr;
    TRichChat* ausgabe = nullptr;
    QWidget* pnl_input = nullptr;
    TAvatarMemo* eingabe = nullptr;
    QMenu* popup_ausgabe = nullptr;
    QAction* act_copy = nullptr;
    QAction* act_selectall = nullptr;

    // The chat component the connection binds.
    TTalvoChat* TalvoChat() const { return FTalvoChat.get(); }

    // The label under the own avatar (the session's user name).
    void SetOwnName(const QString& name);
    // The label under the partner's avatar.
    void SetPartnerName(const QString& name);
    void SetTitle(const QString& title);
    // The message that opened the window, shown as coming from displayName.
    // A partner's message drives the partner's avatar like any received line;
    // an avatar tag is not shown.
    void ShowInitialMessage(const QString& displayName, const QString& text, bool fromPartner);

    bool AvatarChangeInProgress() const { return FAvatarChangeInProgress; }

    // Handlers.
    void TalvoChatIncommingMessage(TTalvoChat& sender, const QString& astr);
    void TalvoChatSessionCloses(TTalvoChat& sender);
    void ausgabeURLClick(TRichChat& sender, const QString& url);
    void act_copyExecute();
    void act_selectallExecute();

    void FormShow() override;
    void FormClose(TCloseAction& action) override;

    // The package import fetches and installs an avatar archive (true when
    // the avatar is installed). Links open through ui/widgets/chatlinks.h.
    static std::function<bool(const QUrl& archive)> ImportAvatarFromUrl;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void changePartnerAvatar(const QString& line);
    // Empty when the avatar loaded, else the error message.
    QString loadAvatar(TAvatarAnimator* animator, const QString& name);
    void loadPartnerAvatar(const QString& name);
    // The partner's avatar shows the default (blank) picture; why is shown
    // once for each avatar name that turns out bad.
    void showDefaultPartnerAvatar(const QString& name, const QString& why);
    void focusInput();
    void applyChatColours();

    std::unique_ptr<TTalvoChat> FTalvoChat;
    bool FAvatarChangeInProgress = false;
    QString FBadPartnerAvatar;
    bool FSelectAllUsed = false;
};
