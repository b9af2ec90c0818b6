/*
 * A list widget without scroll bars or frame that scrolls one whole row per step. With per-item
 * scrolling, the vertical scroll bar's value is the index of the top row.
 */
#include "ui/widgets/listboxwsb.h"

#include <QScrollBar>

TListBoxWSB::TListBoxWSB(QWidget* parent) : QListWidget(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setFrameShape(QFrame::NoFrame);
}

void TListBoxWSB::ScrollUp()
{
    // The scroll bar clamps the value to its range, so a step past either end leaves the list
    // where it is.
    verticalScrollBar()->setValue(verticalScrollBar()->value() - 1);
}

void TListBoxWSB::ScrollDown()
{
    verticalScrollBar()->setValue(verticalScrollBar()->value() + 1);
}

int TListBoxWSB::TopIndex() const
{
    return verticalScrollBar()->value();
}
