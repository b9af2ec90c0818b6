/*
 * A label that, after Qt's own enter and leave handling, also calls the optional OnMouseEnter and
 * OnMouseLeave callbacks.
 */
#include "ui/widgets/imageover.h"

TImageOver::TImageOver(QWidget* parent) : QLabel(parent) {}

void TImageOver::enterEvent(QEnterEvent* event)
{
    QLabel::enterEvent(event);
    if (OnMouseEnter)
        OnMouseEnter(*this);
}

void TImageOver::leaveEvent(QEvent* event)
{
    QLabel::leaveEvent(event);
    if (OnMouseLeave)
        OnMouseLeave(*this);
}
