// The chat-room dialog's part in DCC: own /DCC commands and the member
// list's Send File open their windows at once; offers that arrive open
// theirs from the event loop (a send asks the user first), never inside the
// session's receive handler.
#include "config/dformat.h"
#include "config/lang.h"
#include "irc/dcc.h"
#include "irc/tomirc.h"
#include "ui/irc/channels_dlg.h"
#include "ui/irc/channels_dlg_p.h"
#include "ui/irc/dccchat_win.h"
#include "ui/irc/dccsend_win.h"
#include "ui/irc/ircwindowhost.h"
#include "ui/widgets/notifications.h"
#include "ui/widgets/richchat.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

using namespace channels;

namespace {
// An offer waits for the user, who may be elsewhere. Its window (or the
// question before it) is what the notification's click shows.
void notifyOffer(const QString& summary, const QString& nick, const QString& text,
                 const std::shared_ptr<QPointer<QWidget>>& shown)
{
    Notifications::Raise(TNotifyKind::FileOffer, QStringLiteral("dcc:") + nick, summary, text, [shown] {
        if (QWidget* w = shown->data())
            Notifications::ShowWindow(w);
        else if (QWidget* modal = QApplication::activeModalWidget())
            Notifications::ShowWindow(modal);
        else if (Notifications::RestoreProgram())
            Notifications::RestoreProgram()();
    });
}
} // namespace

void Tchannels_dlg::wireDcc()
{
    TTomIRC& s = *IRC;
    const auto refused = [this](const QString& why) {
        if (why.isEmpty())
            return;
        SetStatus(why);
        status->AddText(QStringLiteral("\002\0034") + why);
    };
    s.OnDCCChat = [this, refused](TTomIRC& irc, bool self, const QString& nick, const QString& addr,
                                  const QString& port) {
        QApplication::beep();
        SetStatus(Text(64) + u' ' + nick + u' ' + addr + u' ' + port);
        if (self) {
            TfDccChat::OpenOwn(irc, nick);
            return;
        }
        QPointer<TTomIRC> session(&irc);
        auto shown = std::make_shared<QPointer<QWidget>>();
        notifyOffer(DFormat(LangText(QStringLiteral("Notify"), 7), {nick}), nick, QString(), shown);
        QTimer::singleShot(0, this, [session, nick, addr, port, refused, shown] {
            QString why;
            if (!session)
                return;
            *shown = TfDccChat::OpenIncoming(*session, nick, addr, port, &why);
            if (!*shown)
                refused(why);
        });
    };
    s.OnDCCSend = [this, refused](TTomIRC& irc, bool self, const QString& nick, const QString& addr,
                                  const QString& port, const QString& file, const QString& size) {
        if (self) {
            // A file given that is not there is said; without one, nothing
            // is offered.
            if (QFileInfo(file).isFile())
                TfDccSend::OpenOwn(irc, nick, file, size);
            else if (!file.isEmpty())
                refused(DFormat(Text(1048), {file}));
            return;
        }
        QApplication::beep();
        QPointer<TTomIRC> session(&irc);
        auto shown = std::make_shared<QPointer<QWidget>>();
        notifyOffer(Notifications::Summary(TNotifyKind::FileOffer, nick), nick, QFileInfo(file).fileName(), shown);
        QTimer::singleShot(0, this, [session, nick, addr, port, file, size, refused, shown] {
            QString why;
            if (!session)
                return;
            *shown = TfDccSend::OpenIncoming(*session, nick, addr, port, file, size, &why);
            if (!*shown)
                refused(why);
        });
    };
    s.OnDCCResume = [](TTomIRC& irc, const QString& nick, const QString& kind, const QString& file, const QString& port,
                       const QString& position) { TDCCSend::HandleResumeCtcp(&irc, nick, kind, file, port, position); };
    IrcWindowHost().DCCSendFile = [](TTomIRC& irc, const QString& nick, const QString& file, qint64 size) {
        TfDccSend::OpenOwn(irc, nick, file, QString::number(size));
    };
}
