/*
 * Creates one native widget per form control of an HTML document on a viewport, keeps widgets and
 * control state in step, and places the widgets over the controls' layout boxes. Rebuild makes a
 * widget list parallel to the document's controls, with a null entry for each hidden control, so a
 * widget's index is its control index. Widget signals write user edits back into the controls.
 * After a reset or a radio choice, syncForm and sync copy document state back into the widgets
 * with signals blocked. Place puts each widget at its box shifted by the scroll offset. Submitting
 * buttons, and Return in a text field, pass the document's submission to OnSubmit.
 */
#include "ui/web/formwidgets.h"

#include "htmlview/htmldocument.h"

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStandardItemModel>

namespace {
// Labels a page gives are shown cut to this many characters.
constexpr int kMaxShownLabel = 200;

// A label over 200 characters is cut to its first 200 followed by three dots, so a 250-character
// label shows as 203 characters.
QString shown(const QString& text)
{
    return text.size() > kMaxShownLabel ? text.left(kMaxShownLabel) + QStringLiteral("...") : text;
}
} // namespace

THTMLFormWidgets::THTMLFormWidgets(THTMLDocument& doc, QWidget* viewport) : FDoc(doc), FViewport(viewport) {}

THTMLFormWidgets::~THTMLFormWidgets()
{
    Clear();
}

void THTMLFormWidgets::Clear()
{
    // The list is swapped out empty before deleting, so handlers reached during deletion find no
    // widgets. Guarded pointers turn entries already deleted elsewhere, and the null entries of
    // hidden controls, into deletes of null.
    for (const QPointer<QWidget>& w : std::exchange(FWidgets, {}))
        delete w.data();
}

QWidget* THTMLFormWidgets::Widget(int index) const
{
    // Out-of-range indexes and deleted widgets both give null.
    return index >= 0 && index < FWidgets.size() ? FWidgets.at(index).data() : nullptr;
}

void THTMLFormWidgets::Rebuild()
{
    Clear();
    // Without a viewport the list stays empty, and every lookup gives null.
    if (!FViewport)
        return;
    const int n = int(FDoc.Controls().size());
    FWidgets.reserve(n);
    // Every control gets an entry, null for a hidden one, which keeps the list parallel to the
    // document's controls.
    for (int i = 0; i < n; ++i)
        FWidgets << make(i);
}

QWidget* THTMLFormWidgets::make(int index)
{
    const TFormControl& c = FDoc.Controls().at(index);
    QWidget* w = nullptr;
    switch (c.Kind) {
    case TFormControlKind::Hidden:
        return nullptr;
    case TFormControlKind::Text:
    case TFormControlKind::Password: {
        auto* e = new QLineEdit(FViewport);
        if (c.Kind == TFormControlKind::Password)
            e->setEchoMode(QLineEdit::Password);
        // A negative maximum length keeps the widget's own limit.
        if (c.MaxLength >= 0)
            e->setMaxLength(c.MaxLength);
        e->setText(c.Value);
        e->setReadOnly(c.ReadOnly);
        // textEdited fires only on user edits, so the setText in sync does not write back.
        connect(e, &QLineEdit::textEdited, this, [this, index](const QString& t) {
            if (TFormControl* control = at(index))
                control->Value = t;
        });
        connect(e, &QLineEdit::returnPressed, this, [this, index] { submit(index); });
        w = e;
        break;
    }
    case TFormControlKind::Checkbox: {
        auto* b = new QCheckBox(FViewport);
        b->setChecked(c.Checked);
        // Checked changes go through the document's SetChecked, not straight into the control.
        connect(b, &QCheckBox::toggled, this, [this, index](bool on) {
            if (at(index))
                FDoc.SetChecked(index, on);
        });
        w = b;
        break;
    }
    case TFormControlKind::Radio: {
        auto* b = new QRadioButton(FViewport);
        // The document groups them by form and name, not by parent widget.
        b->setAutoExclusive(false);
        b->setChecked(c.Checked);
        connect(b, &QRadioButton::clicked, this, [this, index, b] {
            // A radio button is not unchecked by a click on it.
            if (const TFormControl* control = at(index)) {
                FDoc.SetChecked(index, true);
                // Re-reads every control of the form, so the other radio buttons show the state
                // the document now holds.
                syncForm(control->Form);
            }
            b->setChecked(true);
        });
        w = b;
        break;
    }
    case TFormControlKind::Select: {
        // A single-choice select with at most one row becomes a drop-down; a multiple select, or
        // one with more rows, becomes a list.
        if (!c.Multiple && c.Rows <= 1) {
            auto* box = new QComboBox(FViewport);
            auto* model = new QStandardItemModel(box);
            for (const TFormOption& o : c.Options) {
                auto* item = new QStandardItem(shown(o.Label));
                item->setEditable(false);
                if (o.Disabled)
                    item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
                model->appendRow(item);
            }
            box->setModel(model);
            // The first selected option becomes current; with none selected indexOf gives -1 and
            // the box shows no choice.
            box->setCurrentIndex(int(c.Selected.indexOf(true)));
            // A choice marks exactly its row as selected and clears every other row.
            connect(box, &QComboBox::currentIndexChanged, this, [this, index](int row) {
                if (TFormControl* control = at(index))
                    for (qsizetype i = 0; i < control->Selected.size(); ++i)
                        control->Selected[i] = i == row;
            });
            w = box;
        } else {
            auto* list = new QListWidget(FViewport);
            list->setSelectionMode(c.Multiple ? QAbstractItemView::MultiSelection : QAbstractItemView::SingleSelection);
            for (qsizetype i = 0; i < c.Options.size(); ++i) {
                auto* item = new QListWidgetItem(shown(c.Options.at(i).Label), list);
                if (c.Options.at(i).Disabled)
                    item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
                // value(i) gives false for options beyond the length of the selection list.
                item->setSelected(c.Selected.value(i));
            }
            connect(list, &QListWidget::itemSelectionChanged, this, [this, index, list] {
                if (TFormControl* control = at(index))
                    for (qsizetype i = 0; i < control->Selected.size() && i < list->count(); ++i)
                        control->Selected[i] = list->item(int(i))->isSelected();
            });
            w = list;
        }
        break;
    }
    case TFormControlKind::TextArea: {
        auto* e = new QPlainTextEdit(FViewport);
        e->setPlainText(c.Value);
        e->setReadOnly(c.ReadOnly);
        // Tab moves focus to the next control instead of typing a tab character.
        e->setTabChangesFocus(true);
        connect(e, &QPlainTextEdit::textChanged, this, [this, index, e] {
            if (TFormControl* control = at(index))
                control->Value = e->toPlainText();
        });
        w = e;
        break;
    }
    case TFormControlKind::File: {
        auto* b = new QPushButton(shown(c.Label), FViewport);
        // A file input shows as a disabled button with its label, so no file can be chosen.
        b->setEnabled(false);
        w = b;
        break;
    }
    case TFormControlKind::Submit:
    case TFormControlKind::Image:
    case TFormControlKind::Reset:
    case TFormControlKind::Button: {
        auto* b = new QPushButton(shown(c.Label), FViewport);
        // Not auto-default, so Return in a nearby field does not press it.
        b->setAutoDefault(false);
        if (c.Kind == TFormControlKind::Reset) {
            connect(b, &QPushButton::clicked, this, [this, index] {
                if (const TFormControl* control = at(index)) {
                    const int form = control->Form;
                    FDoc.ResetForm(form);
                    syncForm(form);
                }
            });
        } else if (c.Submits()) {
            // Only buttons that submit get this handler; other plain buttons get none.
            connect(b, &QPushButton::clicked, this, [this, index] { submit(index); });
        }
        w = b;
        break;
    }
    }
    if (!w)
        return nullptr;
    // Tests and the accessibility tree find a control by its page name.
    w->setObjectName(c.Id.isEmpty() ? c.Name : c.Id);
    // The stored control index lets the event filter and at() map a widget back to its control.
    w->setProperty("formControl", index);
    if (c.Disabled)
        w->setEnabled(false);
    w->installEventFilter(this);
    // Widgets start hidden; Place shows those whose control has a box.
    w->hide();
    return w;
}

bool THTMLFormWidgets::eventFilter(QObject* watched, QEvent* event)
{
    // A focused widget reports its control's box, in document coordinates without the scroll
    // offset. A widget without the property, or with an empty box, reports nothing.
    if (event->type() == QEvent::FocusIn && OnFocus) {
        bool ok = false;
        const int index = watched->property("formControl").toInt(&ok);
        const QRect box = ok ? FDoc.ControlRect(index) : QRect();
        if (!box.isEmpty())
            OnFocus(box);
    }
    // The event is always passed on, never consumed.
    return QObject::eventFilter(watched, event);
}

TFormControl* THTMLFormWidgets::at(int index)
{
    // The widgets go with the page; a signal of one on its way out finds
    // no control.
    return index >= 0 && index < FWidgets.size() && index < FDoc.Controls().size() ? &FDoc.Control(index) : nullptr;
}

void THTMLFormWidgets::submit(int index)
{
    const TFormControl* c = at(index);
    // A disabled control, or one outside any form (Form below zero), never submits.
    if (!c || c->Disabled || c->Form < 0)
        return;
    const TFormSubmission s = FDoc.Submit(index);
    if (OnSubmit)
        OnSubmit(s);
}

void THTMLFormWidgets::syncForm(int form)
{
    // Only indexes present in both lists are visited, and every control of the given form is
    // synced.
    for (int i = 0; i < FWidgets.size() && i < FDoc.Controls().size(); ++i)
        if (FDoc.Controls().at(i).Form == form)
            sync(i);
}

void THTMLFormWidgets::sync(int index)
{
    QWidget* w = Widget(index);
    const TFormControl* control = at(index);
    if (!w || !control)
        return;
    const TFormControl& c = *control;
    // Blocking the widget's signals keeps the write-back handlers from firing while document state
    // is written in.
    const QSignalBlocker block(w);
    if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(c.Value);
    else if (auto* b = qobject_cast<QCheckBox*>(w))
        b->setChecked(c.Checked);
    else if (auto* r = qobject_cast<QRadioButton*>(w))
        r->setChecked(c.Checked);
    else if (auto* box = qobject_cast<QComboBox*>(w))
        box->setCurrentIndex(int(c.Selected.indexOf(true)));
    else if (auto* list = qobject_cast<QListWidget*>(w)) {
        for (int i = 0; i < list->count(); ++i)
            list->item(i)->setSelected(c.Selected.value(i));
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(w))
        text->setPlainText(c.Value);
}

void THTMLFormWidgets::Place(const QPoint& scroll)
{
    for (int i = 0; i < FWidgets.size(); ++i) {
        QWidget* w = FWidgets.at(i);
        if (!w)
            continue;
        // A box at (100, 500) with scroll (0, 300) places the widget at (100, 200); a control with
        // an empty box is hidden.
        const QRect box = FDoc.ControlRect(i);
        if (box.isEmpty()) {
            w->hide();
            continue;
        }
        w->setGeometry(box.translated(-scroll));
        w->show();
    }
}
