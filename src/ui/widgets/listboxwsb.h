#pragma once
// A list box without a vertical scroll bar. The main window's user list sits
// on the skin picture and scrolls by the skin's up and down buttons.

#include <QListWidget>

class TListBoxWSB : public QListWidget {
    Q_OBJECT
public:
    explicit TListBoxWSB(QWidget* parent = nullptr);

    // One row up or down, as the skin's scroll buttons do.
    void ScrollUp();
    void ScrollDown();
    int TopIndex() const;
};
