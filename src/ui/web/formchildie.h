#pragma once
// TFormChildIE: one tab of the browser window, a web view on the program's
// page class (ui/web/talvowebpage.h). It keeps the tab's state for its window:
//  - before each navigation the engine goes on with, the status reads
//    "Verbindung: " + URL and the tab counts as loading (Stop enabled);
//    the load's progress follows;
//  - a navigation the page handled itself (an action or package link)
//    leaves the status, the loading state and the page as they were;
//  - the page title becomes the tab caption (40 characters at most, then
//    "...") and is reported to the window;
//  - a page asking for a new window gets a new browser window registered as
//    "TALVO Web Browser", whose page is this class too.

#include "ui/web/formchild.h"

#include <QUrl>

class QWebEngineView;
class TTalvoWebPage;

// The tab caption for a page title: titles of 40 characters or more are cut
// to 40 and followed by "...".
QString BrowserTabCaption(const QString& title);

class TFormChildIE : public TFormChild {
    Q_OBJECT
public:
    explicit TFormChildIE(QWidget* parent = nullptr);
    ~TFormChildIE() override;

    QWebEngineView* View() const { return FView; }
    TTalvoWebPage* Page() const { return FPage; }

    void Navigate(const QUrl& url);

    // The hovered link while the mouse is over one, else the status.
    QString StatusText() const { return FHover.isEmpty() ? FStatus : FHover; }
    int Progress() const { return FProgress; }
    bool Loading() const { return FLoading; }
    QString Title() const { return FTitle; }
    QUrl Url() const;

signals:
    // Status text, progress or loading state changed.
    void StateChanged();
    void TitleChanged(const QString& title);
    void UrlChanged(const QUrl& url);
    // Opened for a new-window request whose first navigation was ours: there
    // is nothing to show.
    void CloseWanted();

private:
    void setStatus(const QString& text);
    void setLoading(bool on);

    QWebEngineView* FView = nullptr;
    TTalvoWebPage* FPage = nullptr;
    QString FStatus;
    QString FHover;
    int FProgress = 0;
    bool FLoading = false;
    QString FTitle;
};
