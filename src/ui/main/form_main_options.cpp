// The main window and the options dialog: the Options button and the tray's
// Options entry open it; the dialog changes the skin, the sounds and
// auto-connect of the running program and sends profile changes through the
// main window's session.
#include "config/fields.h"
#include "config/lang.h"
#include "config/settings.h"
#include "netutil/inetdetector.h"
#include "packages/packagedispatch.h"
#include "session/talvo.h"
#include "ui/irc/channels_dlg.h"
#include "ui/main/form_main.h"
#include "ui/main/packagehooks.h"
#include "ui/settings/options_dlg.h"
#include "ui/settings/profilepages.h"
#include "ui/widgets/appstate.h"
#include "ui/widgets/skin.h"
#include "ui/widgets/talvoanimbutton.h"

#include <QSoundEffect>

void Tform_main::InstallOptionsHooks()
{
    // These hooks are held by the options dialog class and outlive any one call. Each captures a
    // QPointer, so once the main window is gone a hook only does the work that needs no window,
    // refuses, or does nothing.
    Toptions_dlg::THooks& h = Toptions_dlg::Hooks();
    QPointer<Tform_main> self(this);
    h.IsOnline = [self] { return self && self->Online; };
    h.LoginId = [self] { return self && self->Talvokom ? self->Talvokom->TID() : QString(); };
    h.SendToServer = [self](const QString& line) {
        // A profile field that does not reach the server (off-line, or the
        // connection went before the answer) goes with the whole stored
        // profile after the next login; so does one the server refused,
        // and the user is told its answer.
        const bool profile = line.startsWith(QLatin1String("PROFCHG "));
        // Runs with the server's answer, or with an empty string when nothing was sent. Only
        // profile lines matter. An answer code of 135 or 200 means the field arrived.
        const auto lost = [self, profile](const QString& reply) {
            if (!profile)
                return;
            const QString code = FieldOf(reply.trimmed(), u' ', 1);
            if (code == QLatin1String("135") || code == QLatin1String("200"))
                return;
            // Clearing this flag makes syncProfile upload the whole stored profile again after the
            // next login.
            Settings::ProfileToSend.WriteBool(false);
            // An empty reply means off-line or a lost connection, and stays silent. A refusal
            // shows the server's own text.
            if (!reply.trimmed().isEmpty() && self)
                self->notifyLater(ProfileChangeRefusal(reply));
        };
        // The line goes out only while on-line. Otherwise lost runs at once with an empty reply.
        if (self && self->Talvokom && self->Online)
            self->Talvokom->AskServer(line, lost);
        else
            lost(QString());
    };
    h.ChangeAccount = [self](TAccountField field, const QString& value, TAccountAnswer done) {
        // Tells the user and reports failure to the caller. The done callback may be empty.
        const auto refuse = [self, done](const QString& why) {
            if (self)
                self->notifyLater(why);
            if (done)
                done(false, why);
        };
        // Off-line, the change is refused without asking the server.
        if (!self || !self->Talvokom || !self->Online) {
            refuse(AccountChangeRefusal(field, QString(), false));
            return;
        }
        self->Talvokom->AskServer(AccountChangeLine(field, value),
                                  [self, field, value, done, refuse](const QString& reply) {
                                      // Only answer code 200 accepts the change. Any other reply,
                                      // empty included, is refused with the server's answer.
                                      if (FieldOf(reply.trimmed(), u' ', 1) != QLatin1String("200")) {
                                          refuse(AccountChangeRefusal(field, reply));
                                          return;
                                      }
                                      // The value is stored locally only after the server accepted
                                      // it. A nick change also renames the running session.
                                      StoreAccountField(field, value);
                                      if (field == TAccountField::Nick && self && self->Talvokom)
                                          self->Talvokom->setUserName(value);
                                      if (done)
                                          done(true, QString());
                                  });
    };
    h.ChangeSkin = [self](const QString& skin) {
        // If the skin cannot be changed, the main window keeps its look and the dialog hears
        // false.
        if (!ChangeSkin(skin, nullptr))
            return false;
        if (self) {
            self->ApplySkin();
            self->MaximizeLayout();
        }
        return true;
    };
    h.SetSounds = [self](bool on) {
        // The program-wide sound switch is set even when the main window is gone.
        UiState().SoundsEnabled = on;
        if (!self)
            return;
        self->SoundOn = on;
        for (TTALVOAnimButton* b : self->findChildren<TTALVOAnimButton*>())
            b->setPlaySounds(on);
    };
    h.SetSoundFiles = [self](const QString& messages, const QString& chat) {
        if (!self)
            return;
        self->SoundMessages = messages;
        self->SoundChat = chat;
    };
    h.SetAutoConnect = [self](bool on) {
        if (self && self->InetDetector)
            self->InetDetector->SetActive(on);
    };
    h.OpenProfileWizard = [](int page) { OpenProfilePage(page); };
    h.ImportFile = [](const QString& file) {
        // The page refreshes its list itself and picks the new entry.
        TPackageHooks hooks = ProgramPackageHooks();
        // Without its refresh the import leaves the list alone, because the page refreshes and
        // selects the entry itself. Only an Installed result counts as success.
        hooks.refresh = nullptr;
        return ImportPackageFile(PackageKindOf(file), file, hooks) == TPackageResult::Installed;
    };
    h.PlaySound = [self](const QString& file) {
        if (self && self->Ui.PlaySound)
            self->Ui.PlaySound(file);
    };
    h.StopSound = [self] {
        if (self && self->FSound)
            self->FSound->stop();
    };
    // Each of these is set only when nothing was set before, so a handler installed earlier stays.
    if (!OnOpenOptions)
        OnOpenOptions = [] { Toptions_dlg::Open(nullptr, LangText(QStringLiteral("console"), 73)); };
    if (!Tchannels_dlg::Hooks().OpenIrcOptions)
        Tchannels_dlg::Hooks().OpenIrcOptions = [] {
            Toptions_dlg* d = Toptions_dlg::Open(nullptr, LangText(QStringLiteral("channels"), 162));
            d->ShowPage(Toptions_dlg::pgIrc);
        };
}
