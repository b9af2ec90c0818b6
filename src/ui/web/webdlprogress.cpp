/*
 * Sets the update download window's caption and its progress text; a total of zero or less shows
 * "?" in place of the byte count.
 */
#include "ui/web/webdlprogress.h"

#include "config/dformat.h"
#include "config/lang.h"
#include "web/downloadtofile.h"

TWebDlProgress::TWebDlProgress(QWidget* owner) : TDownloadProgress(owner, QStringLiteral("WebDlProgress"))
{
    SetWindowCaption(this, LangText(QStringLiteral("Download"), 4));
}

QString TWebDlProgress::ProgressText(qint64 received, qint64 total) const
{
    return DFormat(LangText(QStringLiteral("Download"), 5),
                   {GroupDigits(received), total > 0 ? GroupDigits(total) : QStringLiteral("?")});
}
