/*
 * Shows skinned message popups: modal notices, OK/Cancel questions, and timed popups that close
 * themselves and may open a follow-up notice. Each TMessagePopup adds itself to a static list on
 * construction and removes itself on destruction; OpenPopups and FindPopupByTid read that list.
 * Answers from buttons or keys go through answer, which sets the modal result and closes a popup
 * that is not modal. Timed popups start counting down at their first real paint and are deleted
 * when closed.
 */
#include "ui/widgets/messagepopup.h"

#include "config/lang.h"
#include "config/skinconfig.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/form_maximized.h"
#include "ui/widgets/skincolor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <memory>

namespace {
QList<TMessagePopup*>& popups()
{
    // A function-local static, so the list exists before the first popup registers.
    static QList<TMessagePopup*> p;
    return p;
}

// Modal popups: top-level, on top of everything.
std::unique_ptr<TMessagePopup> modalPopup(const QString& text, const QString& title)
{
    // The caller owns the popup, which is destroyed when the unique_ptr goes out of scope after
    // ShowModal returns.
    auto p = std::make_unique<TMessagePopup>();
    p->MakeTopLevel();
    p->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    p->SetText(text);
    SetWindowCaption(p.get(), title);
    return p;
}
} // namespace

TMessagePopup::TMessagePopup(QWidget* owner) : Tvorlage(owner, QStringLiteral("MessagePopup"))
{
    popups().append(this);
    PlacementMemory = false;
    SetUserResizable(false);
    min->hide();
    max->hide();
    setFocusPolicy(Qt::StrongFocus);
    // This resize happens before the buttons exist, which is why resizeEvent checks OkButton.
    resize(265, 165);

    const TSkinColors& c = SkinColors();
    QPalette pal = Panel->palette();
    pal.setColor(QPalette::Window, TColorToQColor(c.ContentColor));
    pal.setColor(QPalette::WindowText, TColorToQColor(c.ContentTextColor));
    Panel->setPalette(pal);

    TextLabel = new QLabel(Panel);
    TextLabel->setObjectName(QStringLiteral("TextLabel"));
    TextLabel->setWordWrap(true);
    TextLabel->setTextFormat(Qt::PlainText);
    TextLabel->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    const auto button = [&](const char* name, int key, int result) {
        auto* b = new TFlatButtonTalvo(Panel);
        b->setObjectName(QLatin1String(name));
        b->setText(LangText(QStringLiteral("NMessage"), key));
        // Reached with Tab, pressed with Space.
        b->setFocusPolicy(Qt::StrongFocus);
        QPalette bp = b->palette();
        bp.setColor(QPalette::ButtonText, TColorToQColor(c.CloseOff)); // on the window colour
        b->setPalette(bp);
        connect(b, &QAbstractButton::clicked, this, [this, result] { answer(result); });
        return b;
    };
    OkButton = button("OkButton", 1, mrOk);
    CancelButton = button("CancelButton", 2, mrCancel);
    // Focus given to the popup passes to OK.
    setFocusProxy(OkButton);

    FTimer.setSingleShot(true);
    connect(&FTimer, &QTimer::timeout, this, &TMessagePopup::timeUp);
    center();
    layoutContent();
}

TMessagePopup::~TMessagePopup()
{
    popups().removeAll(this);
}

QList<TMessagePopup*> TMessagePopup::OpenPopups()
{
    return popups();
}

void TMessagePopup::SetText(const QString& text)
{
    // One empty line above every text.
    TextLabel->setText(QStringLiteral("\r\n") + text);
}

QString TMessagePopup::Text() const
{
    return TextLabel->text().mid(2);
}

void TMessagePopup::SetOkOnly()
{
    CancelButton->hide();
    layoutContent();
}

void TMessagePopup::layoutContent()
{
    const int w = Panel->width(), h = Panel->height();
    // The buttons are 22 high and sit 6 pixels above the panel's bottom; the text fills the space
    // above. A single button is centred, so a 253-wide panel puts it at 81. Two buttons sit 10
    // apart around the middle, at 31 and 131.
    const int bh = 22, by = std::max(0, h - bh - 6);
    TextLabel->setGeometry(6, 0, std::max(0, w - 12), std::max(0, by - 2));
    if (CancelButton->isHidden()) {
        OkButton->setGeometry((w - 90) / 2, by, 90, bh);
    } else {
        OkButton->setGeometry(w / 2 - 95, by, 90, bh);
        CancelButton->setGeometry(w / 2 + 5, by, 90, bh);
    }
}

void TMessagePopup::resizeEvent(QResizeEvent* event)
{
    Tvorlage::resizeEvent(event);
    // layoutContent needs both buttons.
    if (OkButton)
        layoutContent();
}

void TMessagePopup::paintEvent(QPaintEvent* event)
{
    Tvorlage::paintEvent(event);
    // The countdown starts at the first paint after erasing is allowed, so time runs only once the
    // popup is on screen. FTimerStarted keeps later repaints from restarting it.
    if (!FTimerStarted && Timeout > 0 && !EraseSuppressed()) {
        FTimerStarted = true;
        FTimer.start(Timeout);
    }
}

void TMessagePopup::answer(int result)
{
    setModalResult(result);
    // A modal popup ends through its modal result; any other popup is closed here.
    if (!IsModal())
        close();
}

void TMessagePopup::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // The focused button answers (Space on a button is the button's own
        // key and does not get here); else OK.
        if (focusWidget() == CancelButton && CancelButton->isVisible())
            answer(mrCancel);
        else
            answer(mrOk);
        return;
    case Qt::Key_Escape:
        answer(mrCancel);
        return;
    default:
        Tvorlage::keyPressEvent(event);
    }
}

void TMessagePopup::timeUp()
{
    // Follow is copied before close because a timed popup deletes itself on close.
    const QString follow = Follow;
    close();
    // The follow-up blocks in a loop of its own; it must not run inside this
    // popup's timer, which is going away.
    if (!follow.isEmpty())
        QTimer::singleShot(0, qApp, [follow] { ShowNotification(follow); });
}

void ShowNotificationTitled(const QString& text, const QString& title)
{
    auto p = modalPopup(text, title);
    p->SetOkOnly();
    // OK-only notices are 160 high and centred again after the resize.
    p->resize(p->width(), 160);
    p->center();
    p->setFocus();
    p->ShowModal();
}

void ShowNotification(const QString& text)
{
    ShowNotificationTitled(text, LangText(QStringLiteral("NMessage"), 3));
}

int AskPopup(const QString& text, const QString& title)
{
    auto p = modalPopup(text, title);
    p->center();
    p->setFocus();
    // Any result other than OK, such as closing the window, counts as Cancel.
    return p->ShowModal() == Tvorlage::mrOk ? Tvorlage::mrOk : Tvorlage::mrCancel;
}

int AskPeerPopup(const QString& text, const QString& title, const QString& tid)
{
    auto p = modalPopup(text, title);
    p->Tid = tid;
    // The question appears without taking keyboard focus, and its buttons take focus only when
    // clicked.
    p->setAttribute(Qt::WA_ShowWithoutActivating);
    p->setFocusPolicy(Qt::NoFocus);
    p->OkButton->setFocusPolicy(Qt::ClickFocus);
    p->CancelButton->setFocusPolicy(Qt::ClickFocus);
    p->center();
    return p->ShowModal() == Tvorlage::mrOk ? Tvorlage::mrOk : Tvorlage::mrCancel;
}

TMessagePopup* ShowTimedPopup(const QString& text, const QString& title, const QString& tid, int ms,
                              const QString& follow)
{
    // A non-positive timeout shows nothing and returns null.
    if (ms <= 0)
        return nullptr;
    // Inside the console while it is visible, else a window of its own.
    auto* p = new TMessagePopup();
    if (p->isWindow())
        p->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // The popup is deleted on close, so the returned pointer is valid only until then.
    p->setAttribute(Qt::WA_DeleteOnClose);
    p->SetText(text);
    p->resize(p->width(), 100);
    p->center();
    p->Tid = tid;
    p->Follow = follow;
    p->Timeout = ms;
    if (!title.isEmpty())
        SetWindowCaption(p, title);
    p->show();
    if (!p->isWindow())
        p->raise();
    return p;
}

TMessagePopup* FindPopupByTid(const QString& tid)
{
    // Returns the first registered popup with this Tid that is not hidden.
    for (TMessagePopup* p : popups())
        if (p->Tid == tid && !p->isHidden())
            return p;
    return nullptr;
}
