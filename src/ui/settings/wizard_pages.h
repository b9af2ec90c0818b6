#pragma once
// The first-run wizard: the account page (wizard_account.h), the skin page
// TfWizard2 and the avatar page TfWizard3, shown one after another by
// RunFirstRunWizard, and the registration window Tfwizard4
// (wizard_register.h) that the avatar page opens for a new account.
//
// The pages reach the running program only through WizardHooks(): the main
// window installs them (form_main_wizard.cpp); tests set their own.

#include <QAbstractButton>
#include <QDialog>
#include <QPixmap>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class TAvatarAnimator;
class TResourceLibrary;

struct TWizardHooks {
    // The internet detector's is-online query.
    std::function<bool()> IsOnline;
    // The go-online question; 2 is cancel.
    std::function<int(const QString& text, const QString& title)> AskGoOnline;
    // A download of the site into a local file (the proxy resolved as usual).
    std::function<bool(const QUrl& url, const QString& file)> Download;
    // The modal proxy dialog (after a failed catalogue download) and the
    // modal firewall dialog (after registration timed out).
    std::function<void()> ProxyDialog;
    std::function<void()> FirewallDialog;
    // Package imports from the site; true when installed.
    std::function<bool(const QUrl& archive)> ImportSkin;
    std::function<bool(const QUrl& archive)> ImportAvatar;
    // Applies a skin everywhere (main window, console, template windows).
    std::function<void(const QString& skin)> ApplySkin;
    // The wizard ended with an account: the console shows and the main
    // window connects.
    std::function<void()> AccountReady;
    // Starts the registration of Profile/Nick, EMail and Password on the
    // account server; false when it cannot start.
    std::function<bool()> StartRegistration;
    // The registration window was opened / has closed.
    std::function<void(QWidget* window)> RegistrationOpened;
    std::function<void()> RegistrationClosed;
    std::function<void()> ShowConsole;
    std::function<void()> UserListChanged;
    std::function<void(const QString& text)> Information;
};
TWizardHooks& WizardHooks();

// The wizard's result codes.
enum { wrNext = 1, wrEnd = 2, wrBack = 4, wrBackTwo = 6 };

// How the wizard runs: all pages, or only the account page (after the
// server refused the data of a registration), which then goes on as the
// avatar page would.
enum TWizardStart { wsFull, wsAccountOnly };

// Runs the wizard loop: account, skin, avatar page, going back as the pages
// say. Returns the last page's result (wrEnd when the avatar page finished,
// also when the resource library is missing).
int RunFirstRunWizard(TWizardStart start = wsFull);

// The end of the wizard: the registration window for a new account (one
// asked for, or no account number stored), else the console and the
// connect.
void FinishWizard();

// A new account the user asked for on the account page. It is kept here,
// not in the settings, until the server made it: a registration that fails
// or is left keeps the account the user had.
struct TNewAccount {
    QString Nick, EMail, Password;
};
std::optional<TNewAccount>& PendingNewAccount();
// Whether the registration is to make a new account.
bool NewAccountWanted();
// The server made the account tid: a pending new account becomes the
// stored one (number, nick, e-mail, password and the IRC names made of
// them).
void CommitNewAccount(const QString& tid);

// The program-wide current skin and avatar names, starting as the defaults.
QString& WizardCurrentSkin();
QString& WizardCurrentAvatar();

// A picture that acts as a button: the OK picture shows its "on" image while
// enabled and its "off" image while disabled; an arrow shows "on" while the
// mouse is over it.
class TWizPicture : public QAbstractButton {
    Q_OBJECT
public:
    enum TMode { HoverSwitch, EnabledSwitch };
    TWizPicture(const QPixmap& on, const QPixmap& off, TMode mode, QWidget* parent);
    bool ShowsOn() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPixmap FOn, FOff;
    TMode FMode;
    bool FHover = false;
};

// What the three pages share: the shaped borderless window with its
// background picture, dragging, Alt+F4 and the resource pictures.
class TWizardPage : public QDialog {
    Q_OBJECT
public:
    // number: 1..3, the background WIZ<number>BACKGND[GER].
    TWizardPage(int number, const TResourceLibrary* resources, QWidget* parent = nullptr);
    // A picture of the resource library; an empty pixmap without one.
    QPixmap Picture(const char* name, const char* type) const;
    // Shows the hourglass and asks to go on-line until the computer is or the
    // user cancels; false when cancelled.
    static bool GoOnline();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Return on the skin and avatar pages.
    virtual void ReturnPressed() {}
    QString Text(const char* section, int n) const;
    const TResourceLibrary* FResources;
    QPixmap FBackground;
    QPoint FDrag;
};

// One entry of a page's list: a remote entry (from the site's catalogue) or
// an installed one.
struct TWizEntry {
    bool Remote = false;
    QStringList Fields; // remote: the catalogue line's fields; local: the name
    QString Name() const { return Fields.value(0); }
};

class TfWizard2 : public TWizardPage {
    Q_OBJECT
public:
    explicit TfWizard2(const TResourceLibrary* resources, QWidget* parent = nullptr);

    QLabel* Preview = nullptr;
    QLabel* SkinName = nullptr;
    QPlainTextEdit* Info = nullptr;
    TWizPicture *LeftArrow = nullptr, *RightArrow = nullptr, *OkButton = nullptr, *BackButton = nullptr;
    QList<TWizEntry> Entries;
    int Position = 0;

    void Step(int delta);
    void OkClick();
    void ShowEntry();

protected:
    void ReturnPressed() override { OkClick(); }
};

class TfWizard3 : public TWizardPage {
    Q_OBJECT
public:
    explicit TfWizard3(const TResourceLibrary* resources, QWidget* parent = nullptr);

    QLabel* Preview = nullptr;
    QLabel* AvatarName = nullptr;
    TAvatarAnimator* Animator = nullptr;
    TWizPicture *LeftArrow = nullptr, *RightArrow = nullptr, *OkButton = nullptr;
    TWizPicture *BackToAccount = nullptr, *BackToSkin = nullptr;
    QList<TWizEntry> Entries;
    int Position = 0;

    void Step(int delta);
    void OkClick();
    void ShowEntry();

protected:
    void ReturnPressed() override { OkClick(); }
};

// Catalogue lines: each non-empty line split at "|", the first field a plain
// name (no path, no control characters), at least `fields` fields. Other
// lines are left out.
QList<QStringList> ParseWizardCatalogue(const QByteArray& data, int fields);
