#pragma once
// The formatting menu of an IRC window's input (its context menu): insert
// bold, italic, underline, a colour pair, the symbol or the fixed font, or
// an action at the caret, and the usual editing actions. Each item carries
// its tag as data:
//
//   1 bold \002   2 italic \026   3 underline \037   4 colour \003fg,bg
//   5 symbol font \022   6 action \001ACTION   7 fixed font \021
//   10 undo   11 copy   12 paste   13 delete the selection   14 select all
//
// Texts from language section UChannel (19 to 30). Above them, for a
// misspelt word under the mouse, the spell checker's items
// (spellhighlighter.h).

#include <QMenu>

class TAvatarMemo;

class TChatInputMenu : public QMenu {
    Q_OBJECT
public:
    // Becomes memo's context menu.
    explicit TChatInputMenu(TAvatarMemo* memo, QWidget* parent = nullptr);

    // The item with a tag; null when there is none.
    QAction* ItemByTag(int tag) const;
    // What choosing the item with this tag does. Tag 4 asks for the colours
    // (ChooseChatColors; Cancel gives 1 and 0).
    void Execute(int tag);

private:
    TAvatarMemo* FMemo;
};
