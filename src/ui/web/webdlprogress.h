#pragma once
// TWebDlProgress: the progress window of the update download ("Download
// Progress"): the caption text the update passes ("Downloading Update"),
// the bar, "<received> of <total> bytes received." and Cancel. It looks
// like the DownloadToFile window (ui/web/downloadprogress.h) and takes the
// font and the wait colours of the update component.

#include "ui/web/downloadprogress.h"

class TWebDlProgress : public TDownloadProgress {
    Q_OBJECT
public:
    explicit TWebDlProgress(QWidget* owner = nullptr);

protected:
    QString ProgressText(qint64 received, qint64 total) const override;
};
