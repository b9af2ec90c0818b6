#pragma once
// The HTML window: pages of the product site, the help and local pages in
// the program's own HTML engine, fed by the program's URL connections, disk
// cache and cookies. A top panel with Back, Forward, Refresh and the address,
// the frame viewer, and a status panel with a status line and a progress
// bar; a history of kHistorySize pages.
//
// All HTML windows of a run share one cache, cookie store and request log
// (Cache/ under the program directory, Monitor.txt there); the cache index
// and the cookie file are written when the last of them closes.
//
// Links go through the link router (web/weblinks.h): action and package
// links, "_blank", mailto and local files are handled as in every web
// window (ui/web/webactions.h); "_talvo" and "_talvolite" open new HTML windows,
// .zip and .exe links download to a file the user picks, links to a place
// on the page scroll there, and every other link loads in the frame it
// targets ("_top", "_parent" and unknown names: the whole window).
// Escape ends a load ("Abort on user request").
//
// Forms: the page's controls are widgets over the page (formwidgets.h); a
// form sent by GET is a link to its action with the query, and follows the
// link rules above; one sent by POST goes only to an http(s) page that the
// window (or the frame it targets) loads, with its data as the body.

#include "ui/widgets/vorlage.h"

#include <QStringList>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QProgressBar;
class QToolButton;
class TFrameViewer;
class THTMLViewer;
struct TFormSubmission;
struct TWebSession;

class TFormHTML : public Tvorlage {
    Q_OBJECT
public:
    static constexpr int kHistorySize = 15;

    explicit TFormHTML(QWidget* owner = nullptr);
    ~TFormHTML() override;

    // Components.
    QWidget* TopPanel = nullptr;
    QToolButton* BackButton = nullptr;
    QToolButton* ForwardButton = nullptr;
    QToolButton* RefreshButton = nullptr;
    QComboBox* Address = nullptr;
    TFrameViewer* Viewer = nullptr;
    QWidget* StatusPanel = nullptr;
    QLabel* StatusLabel = nullptr;
    QProgressBar* Progress = nullptr;

    // Loads a page and adds it to the history.
    void Navigate(const QString& url);
    void Back();
    void Forward();
    // Loads the current page again, not from the cache.
    void Refresh();
    void ShowParts(bool toolbar, bool status);

    QString CurrentUrl() const { return FHistory.value(FHistoryIndex); }
    // The address's base: up to its last '/'.
    QString BaseUrl() const { return FBase; }
    const QStringList& History() const { return FHistory; }
    int HistoryIndex() const { return FHistoryIndex; }
    // The page viewer of the whole window (for a frame set: the set's).
    THTMLViewer* MainViewer() const;
    TWebSession& Session() const { return *FSession; }
    // Everything of the current page is in.
    bool PageDone() const;

    // Follows a link clicked in one of the window's viewers.
    void FollowLink(THTMLViewer& from, const QString& url, const QString& target);
    // Sends a form the user submitted in one of the window's viewers: by
    // GET as a link to the action with the query (the link rules decide
    // where it may go), by POST only to a web page the window loads.
    void SubmitForm(THTMLViewer& from, const TFormSubmission& submission);

    // An address as the window loads it: "http://" added when it names no
    // protocol, "/./" steps removed, a "/" added when there is no path.
    static QString NormalizeUrl(const QString& url);
    // The HTML windows that exist.
    static QList<TFormHTML*> Windows();
    static int Count();

    // The program's parts the window uses; tests replace them.
    struct THooks {
        // Whether the internet is up (unset: up); pages are then fetched
        // anew, otherwise they come from the cache when they are there.
        std::function<bool()> InternetUp;
        // The message of an ended load (default: a message box).
        std::function<void(const QString& text)> Message;
        // A .zip or .exe link (default: RunLinkDownload).
        std::function<void(QWidget* owner, const QString& url, const QString& proxyHost, int proxyPort)> Download;
    };
    static THooks& Hooks();

    // The first paint of a page, and the end of a page with its pictures.
    std::function<void(TFormHTML& sender)> OnFirstPaint;
    std::function<void(TFormHTML& sender)> OnPageDone;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void FormClose(TCloseAction& action) override;

private:
    void load(const QString& url, bool refresh, bool post = false, const QByteArray& body = QByteArray());
    void loadInFrame(THTMLViewer& from, const QString& url, const QString& target, bool post = false,
                     const QByteArray& body = QByteArray());
    // Adds url to the history (dropping the pages ahead) and makes it the
    // current page.
    void addToHistory(const QString& url);
    void updateButtons();
    void layoutParts();
    void setStatus(const QString& text);

    std::shared_ptr<TWebSession> FSession;
    QStringList FHistory;
    int FHistoryIndex = -1;
    QString FBase;
    bool FToolbar = true;
    bool FStatus = true;
    // A message about an aborted fetch was shown for the current load, and
    // whether it is up (or about to be).
    bool FAbortShown = false;
    bool FAbortOpen = false;
};
