// The main window and the first-run wizard: OnRunWizard runs the wizard
// loop; its pages download through the program's proxy, import packages,
// change the skin, and register a new account through the main window's
// session. The main window hides while the wizard or the registration
// window is up.
#include "config/accountserver.h"
#include "config/lang.h"
#include "config/settings.h"
#include "net/sockssettings.h"
#include "netutil/inetdetector.h"
#include "packages/packagedispatch.h"
#include "session/talvo.h"
#include "ui/main/form_main.h"
#include "ui/main/packagehooks.h"
#include "ui/settings/fproxysettings.h"
#include "ui/settings/fwoptions_dlg.h"
#include "ui/settings/options_dlg.h"
#include "ui/settings/wizard_pages.h"
#include "ui/widgets/form_maximized.h"
#include "ui/widgets/talvobox.h"
#include "web/downloadtofile.h"

// Drops any socket that is not closed, so registration always starts on a fresh connection. Name,
// e-mail and password come from the account the wizard has pending, or else from the profile
// settings. It then sets the proxy, the plain-text policy and the server address and port, and
// returns what LoginNewUser returns.
bool Tform_main::StartRegistration()
{
    TTalvo& t = *Talvokom;
    if (t.Socket().State() != wsClosed)
        t.Socket().Abort();
    t.setSocks(AccountSessionSocks());
    const std::optional<TNewAccount>& pending = PendingNewAccount();
    t.setUserName(pending ? pending->Nick : Settings::ProfileNick.String());
    t.setEMAIL(pending ? pending->EMail : Settings::ProfileEMail.String());
    t.setPasswd(pending ? pending->Password : Settings::ProfilePassword.String());
    // A program directory the wizard sets up talks to its server encrypted
    // only, unless the user chose otherwise on the options page already.
    if (!Settings::AllowPlain.Exists())
        Settings::AllowPlain.WriteBool(false);
    // Read back after the possible write, so the session and the stored setting agree.
    t.setAllowPlain(Settings::AllowPlain.Bool());
    t.setLoginAddr(GetServerAddress());
    t.setLoginPort(GetServerPort());
    return t.LoginNewUser();
}

void Tform_main::InstallWizardHooks()
{
    TWizardHooks& h = WizardHooks();
    // The hooks can outlive this window, so each one that reaches the window checks self first.
    QPointer<Tform_main> self(this);
    // A hook that is already set is kept when it is guarded by a check like this one. ApplySkin,
    // ShowConsole, AccountReady, StartRegistration, RegistrationOpened, RegistrationClosed and
    // UserListChanged are always overwritten, so they point at this window.
    if (!h.IsOnline)
        h.IsOnline = [self] { return !self || self->IsInternetConnected(); };
    if (!h.AskGoOnline)
        h.AskGoOnline = [](const QString& text, const QString& title) {
            return ShowTalvoBox(text, QString(), 3, title, biFrage);
        };
    if (!h.Download)
        h.Download = [](const QUrl& url, const QString& file) {
            QString error;
            // Caps each download at 4 * 1024 * 1024 = 4194304 bytes.
            return DownloadToFile(nullptr, url.toString(), file, &error, 4 * 1024 * 1024);
        };
    if (!h.ProxyDialog)
        h.ProxyDialog = [] {
            TfProxysettings d;
            d.exec();
        };
    if (!h.FirewallDialog)
        h.FirewallDialog = [] {
            TFWOptions_dlg d;
            // Shown on its own as a modal window, with min, max and x2 hidden.
            d.MakeTopLevel();
            d.min->hide();
            d.max->hide();
            d.x2->hide();
            d.ShowModal();
        };
    if (!h.ImportSkin)
        h.ImportSkin = [](const QUrl& archive) { return ImportSkinFromUrl(archive, ProgramPackageHooks()); };
    if (!h.ImportAvatar)
        h.ImportAvatar = [](const QUrl& archive) { return ImportAvatarFromUrl(archive, ProgramPackageHooks()); };
    h.ApplySkin = [](const QString& skin) {
        if (Toptions_dlg::Hooks().ChangeSkin)
            Toptions_dlg::Hooks().ChangeSkin(skin);
        // Runs even when no ChangeSkin hook is set.
        Tvorlage::RefreshAllSkins();
    };
    h.ShowConsole = [] {
        if (ConsoleWindow())
            ConsoleWindow()->show();
    };
    h.AccountReady = [self] {
        if (!self)
            return;
        // Marks that an account exists and shows the window, then posts wmNews before wmConnect.
        self->HasAccount = true;
        self->show();
        self->PostMainMessage(wmNews);
        self->PostMainMessage(wmConnect);
    };
    h.StartRegistration = [self] { return self && self->StartRegistration(); };
    h.RegistrationOpened = [self](QWidget* window) {
        if (self)
            self->RegistrationWindow = window;
    };
    h.RegistrationClosed = [self] {
        if (self)
            self->show();
    };
    h.UserListChanged = [self] {
        if (self)
            self->ReloadBuddyList();
    };
    if (!h.Information)
        h.Information = [](const QString& text) { ShowTalvoBox(text, QString(), 0, QStringLiteral("TALVO"), biInfo); };
    if (!OnRunWizard)
        OnRunWizard = [self] {
            if (!self)
                return;
            self->hide();
            // self is checked again afterwards because the window may be destroyed while the
            // wizard runs.
            RunFirstRunWizard();
            if (self && !self->RegistrationWindow)
                self->show();
        };
    if (!OnRunAccountPage)
        OnRunAccountPage = [self] {
            if (!self)
                return;
            self->hide();
            // Runs only the account part of the wizard, with the same hide and show handling as
            // OnRunWizard.
            RunFirstRunWizard(wsAccountOnly);
            if (self && !self->RegistrationWindow)
                self->show();
        };
}
