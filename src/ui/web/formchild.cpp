/*
 * Holds the tab caption and signals only when it actually changes.
 */
#include "ui/web/formchild.h"

TFormChild::TFormChild(QWidget* parent) : QWidget(parent) {}

void TFormChild::SetCaption(const QString& caption)
{
    if (caption == FCaption)
        return;
    FCaption = caption;
    emit CaptionChanged(caption);
}
