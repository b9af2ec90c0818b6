// The main window's side of the messenger and the chat-room dialog: opening
// them (one instance each, inside the console), the memo inbox fed by the
// session's memo events whether the messenger is open or not, and the profile
// and search answers it shows.
#include "config/dformat.h"
#include "config/diag.h"
#include "config/ini.h"
#include "config/lang.h"
#include "config/settings.h"
#include "messenger/memoinbox.h"
#include "messenger/memooutbox.h"
#include "session/buddylist.h"
#include "session/talvo.h"
#include "ui/irc/channels_dlg.h"
#include "ui/main/form_main.h"
#include "ui/peer/messenger_dlg.h"
#include "ui/settings/profilesync.h"
#include "ui/widgets/notifications.h"
#include "ui/widgets/windowmenus.h"

namespace {
QString LT(int n)
{
    return LangText(QStringLiteral("console"), n);
}
} // namespace

TMessenger_dlg* Tform_main::Messenger() const
{
    return TMessenger_dlg::Instance();
}

void Tform_main::OpenMessenger(int page)
{
    if (page < 1 || page > 6)
        page = 1;
    TMessenger_dlg* m = Messenger();
    if (!m) {
        TMessengerHost host;
        host.Session = Talvokom;
        host.Inbox = FInbox.get();
        host.Outbox = FOutbox.get();
        host.Buddies = &Buddies;
        host.BuddyFileChanged = [this] {
            ReloadBuddyList();
            FillSessionLists(Buddies, *Talvokom);
        };
        host.OwnTid = [this] { return ownTid(); };
        host.IsOnline = [this] { return Online; };
        m = new TMessenger_dlg(host);
        SetWindowCaption(m, LT(72));
        m->AddToWindowMenu(wk_Other, LT(72));
        m->show();
    } else if (m->IsMinimizedWindow() || m->IsMaximizedWindow()) {
        // An open messenger comes to the front in its normal state.
        m->RestoreWindow();
    }
    m->ActivateAmongTemplates();
    m->activateWindow();
    m->ShowPage(page);
    if (OnOpenMessenger)
        OnOpenMessenger(page);
}

void Tform_main::OpenMessengerFor(int page, const QString& tid)
{
    OpenMessenger(page);
    if (TMessenger_dlg* m = Messenger(); m && !tid.isEmpty())
        m->SetRecipient(page, tid);
}

void Tform_main::onMemoInfo(int n)
{
    if (n <= 0) {
        if (TMessenger_dlg* m = Messenger())
            m->SetReceiveStatus(LT(57));
        if (MemoNoticeArmed && Settings::ShowMessages.Bool()) {
            playIfOn(SoundMessages);
            notifyLater(LT(57));
        }
    } else {
        animateTray(true);
        // An open messenger stays on the page the user is on.
        if (!Messenger())
            OpenMessenger(1);
        if (TMessenger_dlg* m = Messenger())
            m->SetReceiveStatus(DFormat(LT(56), {n}));
        // Every poll asks again: a notice only for memos not announced yet,
        // and never a second notice over one still open.
        if (n > FMemosAnnounced && !FMemoNoticeOpen) {
            playIfOn(SoundMessages);
            FMemoNoticeOpen = true;
            const QString text = n == 1 ? LT(94) : DFormat(LT(56), {n});
            Notifications::Raise(TNotifyKind::Memo, QStringLiteral("memo"),
                                 Notifications::Summary(TNotifyKind::Memo, QString()), text, [this] {
                                     restoreFromTray();
                                     OpenMessenger(1);
                                 });
            later([this, text] {
                Ui.Notification(text);
                FMemoNoticeOpen = false;
            });
        }
        animateTray(false);
    }
    FMemosAnnounced = std::max(0, n);
    PendingMemos = n;
    MemoNoticeArmed = false;
}

void Tform_main::wireMessenger()
{
    TTalvo& t = *Talvokom;
    // Every line passes here first: memo events that follow come from this
    // line's connection (the server, or a peer delivering a memo).
    t.OnMsgLine = [this](QObject& sender, const QString& verb, const QString& tail) {
        FLineSource = &sender;
        DebugOut(QStringLiteral("line: ") + verb + u' ' + QString(tail).replace(QChar(1), u'|'));
    };
    const auto source = [this]() -> QObject* { return FLineSource ? FLineSource.data() : Talvokom; };
    t.OnMemoInfo = [this](TTalvo&, int n) { onMemoInfo(n); };
    t.OnMemoHeaderlist = [this](TTalvo&, const QString& number, const QString& sender, const QString& date,
                                const QString& subject) { FInbox->MemoListed(number, sender, date, subject); };
    t.OnMemoHeader = [this, source](TTalvo& s, const QString& sender, const QString& date, const QString& subject) {
        QObject* from = source();
        FInbox->MemoHeader(from, sender, date, subject, from == &s ? s.MemoNumber() : -1);
    };
    t.OnMemoLine = [this, source](TTalvo&, const QString& line) { FInbox->MemoLine(source(), line); };
    t.OnMemoEnds = [this, source](TTalvo&) {
        if (PendingMemos > 0)
            --PendingMemos;
        FInbox->MemoEnds(source());
    };
    t.OnMemoNotFound = [this](TTalvo&, int n) {
        if (FInbox->MemoNotFound(n))
            errorLater(183001, DFormat(LT(58), {n}), QStringLiteral("TForm_Client.komMemoNotFound"));
    };
    t.OnMemoSent = [this](TTalvo&, const QString& tid, const QString& subject) { FOutbox->Sent(tid, subject); };
    t.OnMemoNotSent = [this](TTalvo& s, const QString& tid, const QString& subject, const QStringList&) {
        // The memo's draft stays on disk; the user learns why, and the
        // messenger puts the text back on its Send page.
        const QString draft = FOutbox->NotSent(tid, subject);
        const QString why = TMessenger_dlg::MemoNotSentText(s.MemoFailure(), s.DisplayName(tid), subject);
        later([this, draft, why] {
            if (TMessenger_dlg* m = Messenger())
                m->MemoNotSent(draft, why);
            else
                Ui.Notification(why);
        });
    };
    FInbox->OnStored = [this](const TStoredMessage& message) {
        FStoreFailureShown = false;
        if (TMessenger_dlg* m = Messenger())
            m->MemoStored(message);
    };
    FInbox->OnStoreFailed = [this](const QString& error) {
        // The memo stays on the server and is fetched again at the next
        // poll; the user hears of it once.
        if (FStoreFailureShown)
            return;
        FStoreFailureShown = true;
        notifyLater(DFormat(LT(107), {error}));
    };

    // Profiles and search results are shown by an open messenger.
    t.OnProfileStart = [this](TTalvo& s, const QString& tid) {
        // The own profile is merged into talvo.ini once it is complete: one
        // write, however many lines came.
        if (tid == s.TID() && Settings::ProfileFetch.Bool())
            FProfileMerge = std::make_unique<TServerProfileMerge>(s.TID());
        if (TMessenger_dlg* m = Messenger())
            m->ProfileStart(tid);
    };
    t.OnProfileLine = [this](TTalvo& s, const QString& tid, const QString& field, const QString& value) {
        if (tid == s.TID() && FProfileMerge)
            FProfileMerge->Line(tid, field, value);
        if (TMessenger_dlg* m = Messenger())
            m->ProfileLine(tid, field, value);
    };
    t.OnProfileEnd = [this](TTalvo& s, const QString& tid) {
        if (tid == s.TID() && FProfileMerge) {
            const std::unique_ptr<TServerProfileMerge> merge = std::move(FProfileMerge);
            merge->Commit();
        }
        if (tid == s.TID() && Settings::ProfileFetch.Bool())
            OwnProfileFetched();
        if (TMessenger_dlg* m = Messenger())
            m->ProfileEnd(tid);
    };
    t.OnNoProfile = [this](TTalvo&, const QString& tid) {
        if (TMessenger_dlg* m = Messenger())
            m->NoProfile(tid);
    };
    t.onSearchProfileHeader = [this](TTalvo&, const QString& line) {
        if (TMessenger_dlg* m = Messenger())
            m->SearchHeader(line);
    };
    t.onSearchProfileLine = [this](TTalvo&, const QString& line) {
        if (TMessenger_dlg* m = Messenger())
            m->SearchLine(line);
    };
    t.onSearchProfileEnd = [this](TTalvo&) {
        if (TMessenger_dlg* m = Messenger())
            m->SearchEnd();
    };
}

void Tform_main::OpenChannels()
{
    Tchannels_dlg::InstallProgramHooks();
    Tchannels_dlg::Hooks().InternetUp = [this] { return IsInternetConnected(); };
    Tchannels_dlg::Open();
    if (OnOpenChannels)
        OnOpenChannels();
}

void Tform_main::OwnProfileFetched()
{
    Settings::ProfileFetch.WriteBool(false);
    const QString nick = Settings::ProfileNick.String();
    if (!nick.isEmpty() && SetBuddyName(Talvokom->TID(), nick))
        ReloadBuddyList();
    FillSessionLists(Buddies, *Talvokom);
    if (!Talvokom->BuddyLst().isEmpty())
        Talvokom->RefreshBuddies();
}
