/*
 * Builds a small dialog with a wrapping label, an editable drop-down and OK and Cancel buttons
 * below it. Enter and OK both go through enter(): when OnEnter is set it alone decides what
 * happens, otherwise the window ends with mrOk if it is modal or closes if not. Escape and Cancel
 * end it with mrCancel if it is modal, or close it. FillRooms and SetTexts fill it before it is
 * shown.
 */
#include "ui/irc/form_join.h"

#include "config/skinconfig.h"
#include "ui/irc/channels_dlg_p.h"
#include "ui/widgets/flatbuttontalvo.h"
#include "ui/widgets/pagedwindow.h"
#include "ui/widgets/skincolor.h"
#include "ui/widgets/translate.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

using namespace channels;

TForm_Join::TForm_Join(QWidget* owner) : Tvorlage(owner, QStringLiteral("Form_Join"))
{
    PlacementMemory = false;
    resize(300, 130);
    UseContentColors(Panel);

    Label1 = new QLabel(Panel);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setWordWrap(true);
    // It may name whoever invited us, as the server spells it.
    Label1->setTextFormat(Qt::PlainText);
    ComboBox1 = new QComboBox(Panel);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setEditable(true);
    // Typed text is never added to the drop-down list, so the list stays exactly what FillRooms
    // gave.
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->lineEdit()->setMaxLength(200);
    // The filter goes on both the combo and its edit, so Enter and Escape are caught whichever of
    // the two gets the key.
    ComboBox1->installEventFilter(this);
    ComboBox1->lineEdit()->installEventFilter(this);
    ok_button = new TFlatButtonTalvo(Panel);
    ok_button->setObjectName(QStringLiteral("ok_button"));
    SetTag(ok_button, tagJoinOk);
    cancel_button = new TFlatButtonTalvo(Panel);
    cancel_button->setObjectName(QStringLiteral("cancel_button"));
    SetTag(cancel_button, tagJoinCancel);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok_button);
    buttons->addWidget(cancel_button);
    auto* layout = new QVBoxLayout(Panel);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->addWidget(Label1);
    layout->addWidget(ComboBox1);
    layout->addLayout(buttons);
    TranslateForm(this, kSection);
    UseCaptionColorOnFlatButtons(Panel);
    connect(ok_button, &QAbstractButton::clicked, this, [this] { enter(); });
    // Cancel ends the window the same way Escape does in eventFilter.
    connect(cancel_button, &QAbstractButton::clicked, this, [this] {
        if (IsModal())
            setModalResult(mrCancel);
        else
            close();
    });
}

void TForm_Join::SetTexts(const QString& caption, const QString& label)
{
    SetWindowCaption(this, caption);
    Label1->setText(label);
}

void TForm_Join::FillRooms(const QStringList& rooms, const QString& text)
{
    ComboBox1->clear();
    ComboBox1->addItems(rooms);
    // On an empty editable combo, addItems makes the first room current and puts it in the edit.
    // Setting the edit text afterwards makes the given text win.
    ComboBox1->setEditText(text);
}

void TForm_Join::enter()
{
    // With OnEnter set, enter() neither sets a result nor closes: the handler must end the window
    // itself if it should go.
    if (OnEnter)
        OnEnter(*this);
    else if (IsModal())
        setModalResult(mrOk);
    else
        close();
}

bool TForm_Join::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Returning true consumes the key, so neither the combo nor its edit also handles it.
            enter();
            return true;
        }
        if (key == Qt::Key_Escape) {
            if (IsModal())
                setModalResult(mrCancel);
            else
                close();
            return true;
        }
    }
    return Tvorlage::eventFilter(watched, event);
}
