#pragma once
// TFormIE: the browser window. A template window (ui/widgets/vorlage.h) with
//  - a toolbar panel: the page actions (Back, Forward, Stop, Refresh, Home,
//    Load, Save, Print, Source, Options, Offline), the window actions (new
//    tab, new window, close tab, mail link), the address combo box and the
//    bookmarks button;
//  - a tab control with one TFormChildIE per page;
//  - a status bar: status text, progress bar, and the "Online"/"Offline"
//    panel.
// Texts: language section Browser.
//
// The address combo box lists the addresses the user typed (the last 25,
// newest first, kept in talvo.ini section Browser). Home is the product
// site's news page. Load opens a local HTML file, Save stores the page,
// Print prints it, Source shows its source in a new tab, Options opens the
// program's options, and mail link hands "mailto:?subject=<title>&body=<url>"
// to the desktop ("Error"/"Mail-Error" when that fails).
//
// Offline state: the internet detector reports through SetInternetState;
// the user's Offline switch wins (while it is on, the browser stays offline
// whatever the detector says). Offline, the engine loads nothing from the
// network (ui/web/talvowebprofile.h).
//
// The page title is the tab caption (cut, see BrowserTabCaption) and, for
// the current tab, the window caption and the window's entry in the
// console's window menu.
//
// No WebEngine header here.

#include "ui/widgets/vorlage.h"

#include <QPointer>
#include <QUrl>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QProgressBar;
class QTabWidget;
class QToolBar;
class QToolButton;
class TFormChildIE;

class TFormIE : public Tvorlage {
    Q_OBJECT
public:
    explicit TFormIE(QWidget* owner = nullptr);
    ~TFormIE() override;

    // Components.
    QWidget* ToolbarPanel = nullptr;
    QToolBar* ToolBarPage = nullptr;
    QToolBar* ToolBarAddress = nullptr;
    QComboBox* URLCombo = nullptr;
    QToolButton* BookmarksButton = nullptr;
    QMenu* BookmarksMenu = nullptr;
    QTabWidget* PageControl = nullptr;
    QWidget* StatusBar = nullptr;
    QLabel* StatusLabel = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QLabel* OnlinePanel = nullptr;

    // Page actions.
    QAction *ActBack = nullptr, *ActForward = nullptr, *ActStop = nullptr, *ActRefresh = nullptr, *ActHome = nullptr;
    QAction *ActLoad = nullptr, *ActSave = nullptr, *ActPrint = nullptr, *ActSource = nullptr;
    QAction *ActOptions = nullptr, *ActOffline = nullptr;
    // Window actions.
    QAction *ActNewTab = nullptr, *ActNewWindow = nullptr, *ActCloseTab = nullptr, *ActBookmarks = nullptr;
    QAction* ActMailLink = nullptr;

    TFormChildIE* CurrentChild() const;
    TFormChildIE* Child(int index) const;
    int ChildCount() const;
    // A new tab (made current), navigated to url when it is valid.
    TFormChildIE* AddTab(const QUrl& url = QUrl());
    // Closes the tab; the window closes with its last tab.
    void CloseTab(int index);
    // Loads what the user typed (an address without scheme gets http://)
    // into the current tab and keeps it in the typed-URL list.
    void NavigateTyped(const QString& text);
    void Navigate(const QUrl& url);

    // Shown parts. The toolbar height counts only when positive.
    void SetToolbarsShown(bool shown);
    void SetStatusShown(bool shown);
    void SetToolbarHeight(int height);
    // Loaded once the window is first shown (url2 in a second tab).
    void SetStartUrls(const QString& url, const QString& url2);

    // The caption of windows opened by pages.
    static QString NewWindowCaption();

    // Offline state, for every browser window.
    static void SetInternetState(bool up);
    static void SetUserOffline(bool offline);
    static bool UserOffline();
    static bool IsOffline();

    // The typed-URL history (newest first, at most kMaxTypedUrls).
    static constexpr int kMaxTypedUrls = 25;
    static QStringList TypedUrls();
    static void AddTypedUrl(const QString& url);

    static QList<TFormIE*> Windows();
    // Shows the offline state in the status bar and the Offline action.
    void RefreshOnlinePanel();

    void FormClose(TCloseAction& action) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildToolbars();
    void buildStatusBar();
    void connectChild(TFormChildIE* child);
    void currentChanged();
    void childStateChanged(TFormChildIE* child);
    void childTitleChanged(TFormChildIE* child, const QString& title);
    void fillTypedUrls();
    void fillBookmarksMenu();
    // Actions (formie_actions.cpp).
    void loadClick();
    void saveClick();
    void printClick();
    void sourceClick();
    void optionsClick();
    void mailLinkClick();
    void addBookmarkClick();
    void exportBookmarksClick();
    void importBookmarksClick();
    void organizeBookmarksClick();

    QString FStartUrl, FStartUrl2;
    bool FStarted = false;
};

// Texts of language section Browser.
QString BrowserText(int number);
