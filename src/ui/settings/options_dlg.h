#pragma once
// Toptions_dlg: the program's settings window, one template window with nine
// pages (General, Profile, Skins, Avatar, Sound, IRC, IRC options, IRC DCC,
// Proxy). Each page is a TOptionsPage of its own: it fills its controls from
// the store every time it is shown and writes each setting the moment its
// control changes or is left, through the table of settings
// (config/settings.h). The pages' Save buttons write nothing (the proxy
// page's writes the HTTP fields); they only confirm.
//
// What changes at once: skin, sounds and sound files, chat colours,
// auto-connect, the desktop autostart entry, and nick, e-mail and password
// on the account server. The language and PermanentNet count from the next
// start; the IRC settings from the next connect of the chat-room dialog.
//
// The dialog exists at most once (Instance()). It reaches the rest of the
// program through Hooks(), which the main window sets; tests replace them
// and the message boxes (Ui).

#include "ui/widgets/vorlage.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QTabWidget;
class TAvatarAnimator;
class TFlatButtonTalvo;
class TSocksFields;
class Toptions_dlg;
struct TSetting;

// One page: captions from the language section "options", a status line,
// a save button, and the controls bound to settings.
class TOptionsPage : public QWidget {
    Q_OBJECT
public:
    TOptionsPage(Toptions_dlg& dlg, const char* name, int captionTag);

    // A control bound to one setting: shows it (inverted: the opposite) and
    // writes it. Read at `place` when the key has a default of its own there.
    struct TBinding {
        QWidget* Control = nullptr;
        const TSetting* Setting = nullptr;
        const char* Place = nullptr;
        bool Inverted = false;
    };
    const QList<TBinding>& Bindings() const { return FBindings; }

    // Fills the controls from the store (each time the page is shown).
    virtual void Load() = 0;
    // The texts of the page from the language database.
    virtual void Captions();

    QLabel* StatusBar = nullptr;
    TFlatButtonTalvo* SaveButton = nullptr;
    Toptions_dlg& Dialog() const { return FDlg; }

    // The page's save button: confirms (text 74) and disables itself.
    virtual void SaveClick();
    // A setting was written: the save button is enabled.
    void Changed();

protected:
    void showEvent(QShowEvent* event) override;
    // A check box bound to a bool (or 0/1 integer) setting, written when
    // clicked; `after` runs once the key is written.
    QCheckBox* AddSwitch(const char* name, int tag, const TSetting& setting, const char* place = nullptr,
                         bool inverted = false, std::function<void(bool checked)> after = {});
    // A line edit bound to a text setting, written when left with a changed
    // text (unless `check` refuses it: it then puts the stored value back).
    QLineEdit* AddField(const char* name, const TSetting& setting, std::function<bool(const QString& text)> check = {});
    void Bind(QWidget* control, const TSetting& setting, const char* place = nullptr, bool inverted = false);
    // Loads every bound control from the store.
    void LoadBindings();
    // The page's bottom row: status line and save button.
    QWidget* BottomRow();
    QString T(int n) const;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Toptions_dlg& FDlg;
    QList<TBinding> FBindings;
    QHash<QLineEdit*, std::function<bool(const QString&)>> FChecks;
    int FCaptionTag;
};

// The parts of the account the server keeps. A change goes to the server
// first and is stored here only once the server took it, so the store never
// holds a password (or nick, or address) the server does not know.
enum class TAccountField { Nick, EMail, Password };
// The command that changes the field on the account server.
QString AccountChangeLine(TAccountField field, const QString& value);
// Stores a value the server took.
void StoreAccountField(TAccountField field, const QString& value);
// What the user is told when the server did not take a change: reply is the
// server's answer (empty: none came, or the program is not connected).
QString AccountChangeRefusal(TAccountField field, const QString& reply, bool connected = true);
// Why a value cannot go to the account server as it is (a nick it would
// not hold, a character the wire cannot carry); empty when it can.
QString AccountValueRefusal(TAccountField field, const QString& value);
// What the user is told when the server refused a profile field.
QString ProfileChangeRefusal(const QString& reply);
// Told whether the server took a change; when not, why (shown to the user).
using TAccountAnswer = std::function<void(bool taken, const QString& why)>;

class TGeneralPage;
class TProfilePage;
class TSkinsPage;
class TAvatarPage;
class TSoundPage;
class TIrcPage;
class TIrcOptionsPage;
class TIrcDccPage;
class TProxyPage;

class Toptions_dlg : public Tvorlage {
    Q_OBJECT
public:
    enum TPage { pgGeneral, pgProfile, pgSkins, pgAvatar, pgSound, pgIrc, pgIrcOptions, pgIrcDcc, pgProxy };

    explicit Toptions_dlg(QWidget* owner = nullptr);
    ~Toptions_dlg() override;

    // The open dialog, or null.
    static Toptions_dlg* Instance();
    // Brings the open dialog to the front, or creates and shows it with the
    // caption. Returns it.
    static Toptions_dlg* Open(QWidget* owner, const QString& caption);

    QTabWidget* PageControl = nullptr;
    TGeneralPage* General = nullptr;
    TProfilePage* Profile = nullptr;
    TSkinsPage* Skins = nullptr;
    TAvatarPage* Avatar = nullptr;
    TSoundPage* Sound = nullptr;
    TIrcPage* Irc = nullptr;
    TIrcOptionsPage* IrcOptions = nullptr;
    TIrcDccPage* IrcDcc = nullptr;
    TProxyPage* Proxy = nullptr;
    QList<TOptionsPage*> Pages() const;
    void ShowPage(TPage page);

    void FormShow() override;
    void OnlineStateChanged(bool online) override;
    void FormClose(TCloseAction& action) override;

    // How the dialog reaches the program (the main window sets these).
    struct THooks {
        std::function<bool()> IsOnline;
        // The account identifier the session logged in with.
        std::function<QString()> LoginId;
        // A command line for the account server (PROFCHG ...). A profile
        // field that cannot reach the server now goes with the whole stored
        // profile after the next login.
        std::function<void(const QString& line)> SendToServer;
        // Changes the account's nick, e-mail address or password on the
        // server. Once it is taken the value is stored and `done` told so;
        // otherwise the user is told why and `done` gets the text.
        std::function<void(TAccountField field, const QString& value, TAccountAnswer done)> ChangeAccount;
        // Applies a skin everywhere (Skin/Skin is written); false when it
        // cannot be used.
        std::function<bool(const QString& skin)> ChangeSkin;
        std::function<void(bool on)> SetSounds;
        std::function<void(const QString& messages, const QString& chat)> SetSoundFiles;
        std::function<void(bool on)> SetAutoConnect;
        // After the chat colours were resolved again.
        std::function<void()> ChatColorsChanged;
        // The profile editing pages of the wizard (1 address .. 4 technical).
        std::function<void(int page)> OpenProfileWizard;
        // The web archive page of skins or avatars (the browser window).
        std::function<void(const QUrl& url, const QString& title)> OpenWebArchive;
        // Imports a package file (question, import, notice); true when installed.
        std::function<bool(const QString& file)> ImportFile;
        std::function<void(const QString& file)> PlaySound;
        std::function<void()> StopSound;
    };
    static THooks& Hooks();

    // The dialog's boxes; tests replace them.
    struct TUi {
        std::function<void(const QString& text)> Information;
        // The error box of an error number; its result (1 OK, 2 cancelled).
        std::function<int(int number, const QString& text)> Error;
        std::function<QString(const QString& title, const QString& filter, const QString& dir)> OpenFileName;
        std::function<bool(int initial, int* chosen)> ChooseColour;
    } Ui;

    bool IsOnline() const;
    void Send(const QString& line) const;
    // Through the ChangeAccount hook; refused at once without one.
    static void ChangeAccount(TAccountField field, const QString& value, TAccountAnswer done);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QPointer<Toptions_dlg> FInstance;
};

// The desktop autostart entry (~/.config/autostart/talvo.desktop) that
// starts the program in the background at login, with its program directory
// when that is not the program's own.
QString AutostartEntryPath();
bool WriteAutostartEntry(const QString& program, const QString& programDir);
bool RemoveAutostartEntry();
