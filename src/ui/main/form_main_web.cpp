// The main window and the web: the update check it runs once per run, the
// progress window every download shows, packages handed to the program
// (command line, another program's request, a file manager) or fetched from
// the product site (a chat partner's missing avatar), and the web pages:
// news, help and the catalogues open in the web windows, whose action links
// reach the program's windows through WebActionHooks().
#include "config/appdir.h"
#include "config/dformat.h"
#include "config/fileutil.h"
#include "config/lang.h"
#include "config/settings.h"
#include "ui/irc/channels_dlg.h"
#include "ui/main/form_main.h"
#include "ui/main/packagehooks.h"
#include "ui/modules/modules_dlg.h"
#include "ui/peer/fpriv.h"
#include "ui/peer/messenger_dlg.h"
#include "ui/settings/options_dlg.h"
#include "ui/settings/options_pages.h"
#include "ui/web/downloadprogress.h"
#include "ui/web/formhtml.h"
#include "ui/web/formupdate.h"
#include "ui/web/webactions.h"
#include "ui/web/webwindows.h"
#include "ui/widgets/chatlinks.h"
#include "ui/widgets/messagepopup.h"
#include "ui/widgets/talvobox.h"
#include "ui/widgets/vorlage.h"

#include "packages/packagedispatch.h"
#include "session/talvo.h"
#include "web/downloadtofile.h"
#include "web/sitepaths.h"
#include "web/updateresult.h"
#include "web/weblinks.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>

namespace {
QString LT(int n)
{
    return LangText(QStringLiteral("console"), n);
}

// A web link from a chat view: plain web pages open inside the program;
// action and package links stay out (a chat partner is not a web page),
// and so does anything that is not http or https.
bool openChatLink(const QString& link)
{
    const QUrl url(link.trimmed());
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return false;
    if (ClassifyLink(link.trimmed(), QString()).kind != TLinkKind::Navigate)
        return false;
    OpenWebPage(url, QStringLiteral("TALVO Web Browser"));
    return true;
}
} // namespace

QUrl HelpPageUrl()
{
    // The language is a setting: it names a folder only when it is a plain
    // name; English is the fallback.
    const QString language = Settings::Language.String().trimmed();
    for (const QString& lang : {language, QStringLiteral("english")}) {
        if (!IsPlainFileName(lang))
            continue;
        const QString file = FindFileInside(AppDir() + QStringLiteral("html"), lang + QStringLiteral("/help.html"));
        if (!file.isEmpty() && QFileInfo(file).isFile())
            return QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath());
    }
    return QUrl();
}

TPackageHooks ProgramPackageHooks()
{
    TPackageHooks h;
    h.ask = [](const QString& caption, const QString& upper, const QString& lower) {
        return ShowTalvoBox(upper, lower, 1, caption, biFrage) == Tvorlage::mrYes;
    };
    h.notify = [](const QString& text) { ShowNotification(text); };
    h.startModule = [](const QString& path) { StartModuleFile(path); };
    h.moduleRunning = [](const QString& path) { return ModuleFileRunning(path); };
    h.busy = [](bool on) {
        if (on)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    };
    h.download = [](const QUrl& url, const QString& file, qint64 maxSize) {
        QString error;
        return DownloadToFile(nullptr, url.toString(), file, &error, maxSize);
    };
    // A package from a web page: the open list of its kind shows it.
    h.refresh = [](TPackageKind kind) {
        switch (kind) {
        case TPackageKind::Skin:
            if (Toptions_dlg* d = Toptions_dlg::Instance())
                d->Skins->RebuildList();
            break;
        case TPackageKind::Avatar:
            if (Toptions_dlg* d = Toptions_dlg::Instance())
                d->Avatar->RebuildList();
            break;
        case TPackageKind::Module:
            if (Tmodules_dlg* d = Tmodules_dlg::Instance())
                d->ModulesInstalled();
            break;
        default:
            break;
        }
    };
    return h;
}

void Tform_main::InstallWebHooks()
{
    InstallDownloadProgressWindow();
    if (!OnUpdateCheck)
        OnUpdateCheck = [this] {
            QPointer<Tform_main> self(this);
            // The installer replaces the program: the session ends first.
            RunAutomaticUpdateCheck([self] {
                if (self && self->Talvokom)
                    self->Talvokom->Quit();
            });
        };
    if (!OnOpenModules)
        OnOpenModules = [] { Tmodules_dlg::Open(); };
    if (!OnImportPackage)
        OnImportPackage = [](const QString& file) { OpenPackageFile(file, ProgramPackageHooks()); };
    if (!TfPriv::ImportAvatarFromUrl)
        TfPriv::ImportAvatarFromUrl = [](const QUrl& archive) {
            return ImportAvatarFromUrl(archive, ProgramPackageHooks());
        };

    // Web pages: news, help, the catalogues and links in chat views.
    if (!OnOpenNews)
        OnOpenNews = [] { OpenWebPage(NewsUrl(), LT(32)); };
    if (!OnOpenHelp)
        OnOpenHelp = [] {
            const QUrl help = HelpPageUrl();
            if (!help.isEmpty())
                OpenWebPage(help, LT(40));
        };
    if (!ChatLinkOpener())
        ChatLinkOpener() = openChatLink;
    if (!Tmodules_dlg::PackageHooks)
        Tmodules_dlg::PackageHooks = ProgramPackageHooks;
    if (!Tmodules_dlg::OnImportWeb)
        Tmodules_dlg::OnImportWeb = [] { OpenWebPage(ModulesCatalogUrl(), LangText(QStringLiteral("Import"), 12)); };
    if (!Toptions_dlg::Hooks().OpenWebArchive)
        Toptions_dlg::Hooks().OpenWebArchive = [](const QUrl& url, const QString& title) { OpenWebPage(url, title); };
    // The HTML window fetches pages anew while the internet is up, and
    // serves them from its cache otherwise.
    if (!TFormHTML::Hooks().InternetUp) {
        QPointer<Tform_main> self(this);
        TFormHTML::Hooks().InternetUp = [self] { return !self || self->IsInternetConnected(); };
    }
    InstallWebActionHooks();
}

void Tform_main::ReportLastUpdate()
{
    const TUpdateResult r = TakeUpdateResult();
    if (!r.Present)
        return;
    const auto ut = [](int n) { return LangText(QStringLiteral("Update"), n); };
    if (r.Ok)
        Ui.Notification(ut(22));
    else
        Ui.Message(DFormat(ut(23), {r.Text.isEmpty() ? ut(24) : r.Text}));
}

void Tform_main::InstallWebActionHooks()
{
    // The latest main window answers the pages' actions.
    QPointer<Tform_main> self(this);
    TWebActionHooks& h = WebActionHooks();
    h.openMessenger = [self] {
        if (self)
            self->OpenMessenger(TMessenger_dlg::pgReceive);
    };
    h.joinRoom = [self](const QString& room, QWidget*) {
        if (!self)
            return;
        // The dialog belongs to the console, not to the page's window.
        Tchannels_dlg::InstallProgramHooks();
        Tchannels_dlg::Hooks().InternetUp = [self] { return self && self->IsInternetConnected(); };
        Tchannels_dlg::JoinRoomFromOutside(room, nullptr);
    };
    h.isOnline = [self] { return self && self->Online; };
    h.connect = [self] {
        if (self)
            self->ConnectAction();
    };
    h.openChannels = [self] {
        if (self)
            self->OpenChannels();
    };
    h.openOptions = [self] {
        if (self && self->OnOpenOptions)
            self->OnOpenOptions();
    };
    h.openHelp = [self] {
        if (self && self->OnOpenHelp)
            self->OnOpenHelp();
    };
    h.openModules = [self] {
        if (self && self->OnOpenModules)
            self->OnOpenModules();
    };
    h.openSearch = [self] {
        if (self)
            self->OpenMessenger(TMessenger_dlg::pgSearch);
    };
    h.openMessengerSend = [self](const QString& tid, const QString& name) {
        if (!self)
            return;
        self->OpenMessenger(TMessenger_dlg::pgSend);
        if (TMessenger_dlg* m = self->Messenger())
            m->SetSendRecipient(tid, name);
    };
    h.importPackage = [](TPackageKind kind, const QUrl& url) {
        return ImportPackageFromUrl(kind, url, ProgramPackageHooks());
    };
    h.timedPopup = [self](const QString& text, const QString& title, int ms) {
        if (self && self->Ui.TimedPopup)
            self->Ui.TimedPopup(text, title, QString(), ms, QString());
        else
            ShowTimedPopup(text, title, QString(), ms, QString());
    };
    h.openUrl = [self](const QUrl& url) {
        if (self && self->Ui.OpenUrl)
            return self->Ui.OpenUrl(url);
        return QDesktopServices::openUrl(url);
    };
    h.playSound = [self](const QString& file) {
        if (self && self->Ui.PlaySound)
            self->Ui.PlaySound(file);
    };
    h.ask = [](const QString& text, const QString& title) {
        return ShowTalvoBox(text, QString(), 1, title, biFrage) == Tvorlage::mrYes;
    };
}
