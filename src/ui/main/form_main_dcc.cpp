// The main window's part in peer file transfers: every offer, the user's own
// that a buddy accepted or a buddy's, gets a transfer window.
#include "session/clientobject.h"
#include "session/talvo.h"
#include "ui/main/form_main.h"
#include "ui/peer/ftalvosend.h"
#include "ui/widgets/messagepopup.h"
#include "ui/widgets/notifications.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>

void Tform_main::onDCCSend(TClientObject* peer, bool self, const QString& tid, const QString& address,
                           const QString& port, const QString& file, const QString& size)
{
    // The window may ask the user (a file that exists): from the event loop,
    // not inside the connection's receive handler. The connection of an own
    // offer waits for the offer line meanwhile.
    QPointer<TClientObject> connection(peer);
    later([this, connection, self, tid, address, port, file, size] {
        Ui.Beep();
        // A buddy's offer waits for the user, who may be elsewhere. The
        // window comes after the question (if any): the click shows
        // whichever is there.
        auto shown = std::make_shared<QPointer<QWidget>>();
        if (!self)
            Notifications::Raise(TNotifyKind::FileOffer, QStringLiteral("file:") + tid,
                                 Notifications::Summary(TNotifyKind::FileOffer, Talvokom->LookupTidName(tid)),
                                 QFileInfo(file).fileName(), [this, shown] {
                                     restoreFromTray();
                                     if (QWidget* w = shown->data())
                                         Notifications::ShowWindow(w);
                                     else if (QWidget* modal = QApplication::activeModalWidget())
                                         Notifications::ShowWindow(modal);
                                 });
        // The window's questions are the main window's (tests answer them
        // there).
        QPointer<Tform_main> form(this);
        TfTalvoSend::Ask() = [form](const QString& text, const QString& title) {
            return form && form->Ui.Ask ? form->Ui.Ask(text, title) : AskPopup(text, title);
        };
        *shown = TfTalvoSend::Open(*Talvokom, connection.data(), self, tid, address, port, file, size);
    });
}
