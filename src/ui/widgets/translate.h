#pragma once
// Window texts from the language database. A control takes part when it
// carries a language tag greater than 0: the integer dynamic property "Tag",
// set with SetTag. Key <Tag> of the window's section is the caption, key
// <Tag + 1000> the hint (tool tip; the caption when that key is empty).
//
//   labels, check boxes, radio buttons, group boxes: caption
//   push and tool buttons, tab pages, actions: caption and hint
//   item views (list views): column i gets key <Tag + i + 1000>
//
// Set the tag on a tab page's widget to name its tab.

#include <QString>

class QMenu;
class QObject;
class QWidget;

void SetTag(QObject* object, int tag);
int Tag(const QObject* object);

void TranslateForm(QWidget* window, const QString& section);
// Top-level items of the menu with a tag: caption from key <Tag>, hint
// (status tip and tool tip) from key <Tag + 1000>.
void TranslatePopupMenu(QMenu* menu, const QString& section);
