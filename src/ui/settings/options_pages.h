#pragma once
// The nine pages of the options dialog (options_dlg.h), one class each. The
// controls carry the names the behaviour is described with (cbShowNews,
// tid_Edit, list_skins, ...), which the tests use as well.

#include "ui/settings/options_dlg.h"
#include "ui/widgets/flatbuttontalvo.h"

#include <QLabel>
#include <QLineEdit>

class QComboBox;
class QGroupBox;
class QListWidget;
class QMenu;
class QPushButton;
class QSpinBox;
class TAvatarAnimator;
class TFieldGuard;

// General: start-up switches, language, channel logging.
class TGeneralPage : public TOptionsPage {
    Q_OBJECT
public:
    explicit TGeneralPage(Toptions_dlg& dlg);
    void Load() override;
    void Captions() override;

    QCheckBox *cbShowNews, *cbShowMessages, *cbBackground, *cbRemoveTaskbarButton, *cbAutoConnect, *cbBringToFront;
    QCheckBox* cbChannelLogging;
    QComboBox* cbLanguage;
    QLabel* LanguageNote;
    // Spell checking in the chat inputs, and its dictionary ("" first: the
    // program's language; then the dictionaries found on the system).
    QCheckBox* cbSpellCheck;
    QComboBox* cbSpellLanguage;
    QGroupBox *LanguageGroup, *StartGroup;
    // The account server's security: plain text with old servers, and the
    // accepted certificate (a renewed self-signed one needs it forgotten).
    QGroupBox* SecurityGroup;
    QCheckBox* cbAllowPlain;
    QLabel* PlainWarning;
    QPushButton* ForgetCertButton;
    QLabel* CertNote;
    void ForgetCertificate();
};

// Profile: TID, nick, password (twice), e-mail; the four profile buttons.
class TProfilePage : public TOptionsPage {
    Q_OBJECT
public:
    explicit TProfilePage(Toptions_dlg& dlg);
    void Load() override;
    void Captions() override;
    void OnlineStateChanged(bool online);

    QLineEdit *tid_Edit, *TalvoNick, *password_edit, *Password_edit2, *EMail_Edit;
    QLabel *TidLabel, *NickLabel, *PasswordLabel, *Password2Label, *EMailLabel;
    QLabel* WarningLine;
    QPushButton *AddressButton, *DescriptionButton, *HobbiesButton, *TechnicalButton;
    QGroupBox* Group;

    // The steps when a field is left (also for tests).
    void TidLeft();
    void NickLeft();
    void PasswordLeft();
    void ConfirmationLeft();
    void EMailLeft();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QList<QWidget*> accountControls() const;
};

// Skins: the installed skins with a preview; change and import.
class TSkinsPage : public TOptionsPage {
    Q_OBJECT
public:
    explicit TSkinsPage(Toptions_dlg& dlg);
    void Load() override;
    void Captions() override;

    QListWidget* list_skins;
    QLabel* Preview;
    QPushButton* ChangeButton;
    QPushButton* ImportButton;
    QMenu* ImportMenu;

    // Lists skins/ again; selects and previews the first entry.
    void RebuildList();
    void PreviewSkin(const QString& name);
    void ChangeSkinClick();
    void ImportFromFile();
    void ImportFromWeb();
};

// Avatar: the installed avatars with their emotions, keywords and preview.
class TAvatarPage : public TOptionsPage {
    Q_OBJECT
public:
    explicit TAvatarPage(Toptions_dlg& dlg);
    void Load() override;
    void Captions() override;

    QListWidget* AvatarListBox;
    QListWidget* EmotionList;
    QListWidget* KeywordList;
    TAvatarAnimator* PreviewAnimator;
    QPushButton* ChangeButton;
    QPushButton* ImportButton;
    QMenu* ImportMenu;
    QLabel* KeywordsLabel;

    void RebuildList();
    // Loads an avatar into the preview after its checks; false when it was
    // refused (and perhaps removed from the list).
    bool LoadAvatar(const QString& name);
    void SelectEmotion(const QString& emotion);
    void ChangeAvatarClick();
    void ImportFromFile();
    void ImportFromWeb();
};

// Sound: the switch and the two sound files; the desktop notifications,
// one switch per kind.
class TSoundPage : public TOptionsPage {
    Q_OBJECT
public:
    explicit TSoundPage(Toptions_dlg& dlg);
    void Load() override;
    void Captions() override;

    QCheckBox* sound_check;
    // In the order of the kinds (notifications.h): chat, memo, mention,
    // private message, file offer, buddy on-line.
    QList<QCheckBox*> NotifySwitches;
    QGroupBox* NotifyGroup;
    QLineEdit *feMsgWav, *feChatWav;
    QPushButton *MsgBrowse, *ChatBrowse, *MsgListen, *ChatListen;
    QLabel *MsgLabel, *ChatLabel;

private:
    void fileChanged();
};

// IRC: identity and the server list of Servers.ini.
class TIrcPage : public TOptionsPage {
    Q_OBJECT
public:
    explicit TIrcPage(Toptions_dlg& dlg);
    void Load() override;
    void Captions() override;
    void SaveClick() override;

    QComboBox* IRCserver_edit; // the server list
    QLineEdit* Server_Edit;    // free text while adding
    QLineEdit *ircport_edit, *ircnick_edit, *ircname_edit, *ircemail_edit, *ircpassword_edit;
    QCheckBox* cbShowNotices;
    QPushButton *AddServerButton, *DeleteServerButton;
    QLabel *ServerLabel, *PortLabel, *NickLabel, *NameLabel, *EMailLabel, *PasswordLabel;
    // TLS and the SASL login of the chosen server.
    class TIrcSecurityBox* Security;

    static QString ServersIniPath();
    static QStringList KnownServers();
    void ServerChanged(const QString& text);
    void ServerLeft();
    void AddServerClick();
    void NewServerLeft();
    void PortLeft();
    void DeleteServerClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void normalLayout();
    void identityEnabled(bool on);
};

// IRC options: features, flood, room events, chat colours, ident.
class TIrcOptionsPage : public TOptionsPage {
    Q_OBJECT
public:
    explicit TIrcOptionsPage(Toptions_dlg& dlg);
    void Load() override;
    void Captions() override;

    QCheckBox *CTCP_Disabled, *DCC_Disabled, *InviteIgnore, *cbShowNotices;
    QList<QCheckBox*> RoomEvents;
    QSpinBox* Floodlevel;
    QCheckBox* IdentActivate;
    QLineEdit *Ident_Edit, *Port_edit, *System_Edit;
    QLabel *IdentLabel, *IdentPortLabel, *IdentSystemLabel;
    QLabel* ColourSample;
    QPushButton *ColorBackgr, *ColorForeGr, *ColorSkin;
    // Where later switches of the IRC session (DCC, TLS) go.
    QGroupBox* FeaturesGroup;
    QWidget* FloodGroup;
    QGroupBox *EventsGroup, *ColourGroup, *IdentGroup;
    QLabel *FloodLabel1, *FloodLabel2;

    void ChooseBackground();
    void ChooseForeground();
    void UseSkinColours();

private:
    void identEnabled();
    void showColours();
};

// IRC DCC: packet size, download and log folders, channel logging.
class TIrcDccPage : public TOptionsPage {
    Q_OBJECT
public:
    explicit TIrcDccPage(Toptions_dlg& dlg);
    void Load() override;
    void Captions() override;
    void SaveClick() override;

    QSpinBox* packetsize_edit;
    QLineEdit *ircdcc_directoryedit, *LogFileDirEdit1, *offeraddress_edit;
    QCheckBox *cbChannelLogging, *cbDccSendAhead, *cbDccChatAutoAccept;
    QGroupBox *SendGroup, *LogGroup;
    QLabel *PacketLabel, *DownloadLabel, *LogLabel, *OfferLabel;

    void PacketSizeLeft();
    void DownloadDirectoryLeft();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Stores an existing folder; otherwise puts the stored one back (text 83).
    bool folderLeft(QLineEdit* edit, const TSetting& setting);
};

// Proxy: the HTTP proxy and the SOCKS firewall.
class TProxyPage : public TOptionsPage {
    Q_OBJECT
public:
    explicit TProxyPage(Toptions_dlg& dlg);
    void Load() override;
    void Captions() override;
    void SaveClick() override;

    QCheckBox *cbUseIESettings, *cbuseproxy, *cbStandleitung;
    QLineEdit *ProxyServer_edit, *ProxyPort_edit;
    QLabel *ServerLabel, *PortLabel;
    QGroupBox* HttpGroup;
    TSocksFields* Socks;

    void StoreHttpFields();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void enableHttpFields();
};
