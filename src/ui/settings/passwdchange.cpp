/*
 * Shows the user's name and another identifier, and asks twice for a new account password in a
 * fixed-size, skin-coloured window. OkClick requires both entries to have more than three
 * characters and to match; it then writes Settings::ProfilePassword and closes with mrOk. The
 * new-account button closes with kResultNewAccount without checking anything. The event filter
 * lets Return move from the first field to the second, makes Return in the second act as OK, and
 * checks the match when focus leaves the confirmation field. AskNewPassword runs the dialog
 * modally and returns how it closed.
 */
#include "ui/settings/passwdchange.h"

#include "config/accountserver.h"
#include "config/lang.h"
#include "config/settings.h"
#include "config/skinconfig.h"
#include "ui/widgets/fieldguard.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/skincolor.h"
#include "ui/widgets/talvobox.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFocusEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

namespace {
QString PT(int n)
{
    return LangText(QStringLiteral("PasswordChange"), n);
}
} // namespace

TPasswdChange::TPasswdChange(const QString& userName, const QString& tid, QWidget* owner)
    : Tvorlage(owner, QStringLiteral("PasswdChange"))
{
    MakeTopLevel();
    min->hide();
    max->hide();
    x2->hide();
    SetUserResizable(false);
    // The window keeps no remembered placement and cannot be resized; FormShow centres it each
    // time.
    PlacementMemory = false;
    resize(340, 260);
    SetWindowCaption(this, PT(7));

    const TSkinColors& c = SkinColors();
    QPalette pal = Panel->palette();
    pal.setColor(QPalette::Window, TColorToQColor(c.ContentColor));
    pal.setColor(QPalette::WindowText, TColorToQColor(c.ContentTextColor));
    Panel->setPalette(pal);
    Panel->setAutoFillBackground(true);

    MessageLabel = new QLabel(LangText(QStringLiteral("console"), 49), Panel);
    MessageLabel->setObjectName(QStringLiteral("MessageLabel"));
    MessageLabel->setWordWrap(true);
    QPalette mp = MessageLabel->palette();
    mp.setColor(QPalette::WindowText, TColorToQColor(c.CloseOff));
    MessageLabel->setPalette(mp);
    // PT(8) stands in for the user's name when none is given.
    UserLabel = new QLabel(userName.isEmpty() ? PT(8) : userName, Panel);
    UserLabel->setObjectName(QStringLiteral("UserLabel"));
    TidLabel = new QLabel(tid, Panel);
    TidLabel->setObjectName(QStringLiteral("TidLabel"));
    Password1 = new QLineEdit(Panel);
    Password1->setObjectName(QStringLiteral("Password1"));
    Password2 = new QLineEdit(Panel);
    Password2->setObjectName(QStringLiteral("Password2"));
    StatusLabel = new QLabel(Panel);
    StatusLabel->setObjectName(QStringLiteral("StatusLabel"));
    StatusLabel->setWordWrap(true);
    for (QLineEdit* e : {Password1, Password2}) {
        e->setEchoMode(QLineEdit::Password);
        e->setMaxLength(kAccountPasswordMax);
        // Each field is length-capped and limited to account characters; GuardField's complaints
        // go to StatusLabel.
        GuardField(e, TFieldRule::AccountChars, [this](const QString& m) { StatusLabel->setText(m); });
        e->installEventFilter(this);
    }
    OkButton = new TFlatButtonTalvo(Panel);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    OkButton->setText(PT(4));
    NewAccountButton = new TFlatButtonTalvo(Panel);
    NewAccountButton->setObjectName(QStringLiteral("NewAccountButton"));
    NewAccountButton->setText(PT(5));
    for (TFlatButtonTalvo* b : {OkButton, NewAccountButton}) {
        b->setFixedSize(110, 24);
        QPalette bp = b->palette();
        bp.setColor(QPalette::Button, TColorToQColor(c.WindowColor));
        bp.setColor(QPalette::ButtonText, TColorToQColor(c.CloseOff));
        b->setPalette(bp);
    }

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(PT(0), Panel), 0, 0);
    grid->addWidget(UserLabel, 0, 1);
    grid->addWidget(new QLabel(PT(1), Panel), 1, 0);
    grid->addWidget(TidLabel, 1, 1);
    grid->addWidget(new QLabel(PT(2), Panel), 2, 0);
    grid->addWidget(Password1, 2, 1);
    grid->addWidget(new QLabel(PT(3), Panel), 3, 0);
    grid->addWidget(Password2, 3, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(OkButton);
    buttons->addStretch(1);
    buttons->addWidget(NewAccountButton);
    auto* layout = new QVBoxLayout(Panel);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(MessageLabel);
    layout->addLayout(grid);
    layout->addWidget(new QLabel(PT(6), Panel));
    layout->addWidget(StatusLabel, 1);
    layout->addLayout(buttons);

    // Message and Information are stored callables, and each call site checks them first, so they
    // can be replaced or cleared.
    Message = [](const QString& text, const QString& title) { ShowTalvoBox(text, QString(), 0, title, biInfo); };
    Information = [](const QString& text) { ShowTalvoBox(text, QString(), 0, QStringLiteral("TALVO"), biInfo); };
    connect(OkButton, &QAbstractButton::clicked, this, [this] { OkClick(); });
    connect(NewAccountButton, &QAbstractButton::clicked, this, [this] { setModalResult(kResultNewAccount); });
}

void TPasswdChange::FormShow()
{
    Tvorlage::FormShow();
    center();
    // Both fields and the status are cleared on every show, so no earlier input carries over.
    Password1->clear();
    Password2->clear();
    StatusLabel->clear();
    Password1->setFocus();
}

bool TPasswdChange::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Password1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // With three or fewer characters, Return is swallowed and focus stays put: "abc"
            // stays, while "abcd" moves to the confirmation field.
            if (Password1->text().size() > 3)
                Password2->setFocus();
            return true;
        }
    }
    if (watched == Password2 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            OkClick();
            return true;
        }
    }
    if (watched == Password2 && event->type() == QEvent::FocusOut) {
        // Leaving the confirmation for anything but the buttons checks it at
        // once; the buttons do their own checks.
        QWidget* next = QApplication::focusWidget();
        const bool toButton = next == OkButton || next == NewAccountButton;
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Switching to another window or opening a popup skips the check. So does an empty
        // confirmation field, so tabbing through an unfilled form shows no message.
        if (!toButton && reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
            !Password2->text().isEmpty() && Password2->text() != Password1->text())
            mismatch();
    }
    return Tvorlage::eventFilter(watched, event);
}

void TPasswdChange::startOver()
{
    Password1->clear();
    Password2->clear();
    Password1->setFocus();
}

void TPasswdChange::mismatch()
{
    if (Message)
        Message(PT(9), PT(10));
    // After the mismatch message, both fields are cleared and typing restarts in the first one.
    startOver();
}

void TPasswdChange::OkClick()
{
    const QString a = Password1->text(), b = Password2->text();
    // Each entry needs at least four characters; "abc" typed twice is rejected even though the two
    // match.
    if (a.size() <= 3 || b.size() <= 3) {
        if (Information)
            Information(PT(11));
        startOver();
        return;
    }
    if (a != b) {
        mismatch();
        return;
    }
    // The password is written only after both checks pass, and the dialog then closes with mrOk.
    Settings::ProfilePassword.WriteString(a);
    setModalResult(mrOk);
}

// Returns the modal result: mrOk after a stored password, kResultNewAccount from the other button,
// or whatever closing the window gives.
int AskNewPassword(const QString& userName, const QString& tid)
{
    TPasswdChange dialog(userName, tid);
    return dialog.ShowModal();
}
