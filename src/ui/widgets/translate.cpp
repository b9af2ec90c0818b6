/*
 * Applies language texts to a window's controls through their integer Tag property. TranslateForm
 * visits the window, every descendant and actions added to it from elsewhere, and translateOne
 * chooses by the object's type which property gets the caption key and which the hint key.
 * TranslatePopupMenu does the same for a menu's own actions with a different missing-text fallback
 * and no caption fallback for hints. Objects whose tag is absent or at most 0 are left untouched.
 */
#include "ui/widgets/translate.h"

#include "config/lang.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>

namespace {
const char* const kTagProperty = "Tag";

// Example: tag 12 reads key 1012, and when that is empty the hint is the caption from key 12.
QString hintFor(const QString& section, int tag, const QString& caption)
{
    const QString h = LangTextByKey(section, QString::number(tag + 1000));
    return h.isEmpty() ? caption : h;
}

// A tab page's parent is the tab widget's internal stacked widget, whose parent is the QTabWidget;
// a page placed anywhere else gives null.
QTabWidget* tabWidgetOf(QWidget* page)
{
    auto* stack = qobject_cast<QStackedWidget*>(page->parentWidget());
    return stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
}

void translateOne(QObject* o, const QString& section)
{
    const int tag = Tag(o);
    if (tag <= 0)
        return;
    const QString caption = LangTextByKey(section, QString::number(tag), QStringLiteral("Kein String gefunden"));
    // The type checks run in this order so actions and item views, which take other keys, are
    // handled before the widget cases.
    if (auto* a = qobject_cast<QAction*>(o)) {
        a->setText(caption);
        a->setToolTip(hintFor(section, tag, caption));
        return;
    }
    if (auto* view = qobject_cast<QAbstractItemView*>(o)) {
        // Column i of the horizontal header reads key tag + i + 1000 and shows "No Title" when
        // missing; a view without a model is left alone.
        if (QAbstractItemModel* m = view->model())
            for (int i = 0; i < m->columnCount(); ++i)
                m->setHeaderData(i, Qt::Horizontal,
                                 LangTextByKey(section, QString::number(tag + i + 1000), QStringLiteral("No Title")));
        return;
    }
    if (auto* l = qobject_cast<QLabel*>(o)) {
        l->setText(caption);
    } else if (qobject_cast<QCheckBox*>(o) || qobject_cast<QRadioButton*>(o)) {
        static_cast<QAbstractButton*>(o)->setText(caption);
    } else if (auto* g = qobject_cast<QGroupBox*>(o)) {
        g->setTitle(caption);
    } else if (auto* b = qobject_cast<QAbstractButton*>(o)) {
        b->setText(caption);
        b->setToolTip(hintFor(section, tag, caption));
    } else if (auto* w = qobject_cast<QWidget*>(o)) {
        if (QTabWidget* tabs = tabWidgetOf(w)) {
            const int i = tabs->indexOf(w);
            tabs->setTabText(i, caption);
            tabs->setTabToolTip(i, hintFor(section, tag, caption));
        }
    }
}
} // namespace

void SetTag(QObject* object, int tag)
{
    object->setProperty(kTagProperty, tag);
}

int Tag(const QObject* object)
{
    const QVariant v = object->property(kTagProperty);
    // An object never tagged gives 0, which translateOne treats as not taking part.
    return v.isValid() ? v.toInt() : 0;
}

void TranslateForm(QWidget* window, const QString& section)
{
    translateOne(window, section);
    // findChildren searches recursively, so controls nested in panels and actions owned by the
    // window are reached.
    const QList<QObject*> children = window->findChildren<QObject*>();
    for (QObject* o : children)
        translateOne(o, section);
    // Actions added to the window but owned elsewhere.
    for (QAction* a : window->actions())
        if (a->parent() != window && !children.contains(a))
            translateOne(a, section);
}

void TranslatePopupMenu(QMenu* menu, const QString& section)
{
    // Only the menu's own actions are visited; items of its submenus are not.
    for (QAction* a : menu->actions()) {
        const int tag = Tag(a);
        if (tag <= 0)
            continue;
        a->setText(LangTextByKey(section, QString::number(tag), QStringLiteral("Kein Eintrag gefunden")));
        // Unlike translateOne, an empty hint is applied as it is, without falling back to the
        // caption.
        const QString hint = LangTextByKey(section, QString::number(tag + 1000));
        a->setStatusTip(hint);
        a->setToolTip(hint);
    }
}
