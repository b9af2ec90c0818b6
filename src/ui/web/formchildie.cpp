/*
 * One browser tab: a web view with the program's page class, whose signals this class turns into
 * the tab state its window reads. Navigation, load and hover signals update the status, progress
 * and loading fields, and each change is announced with StateChanged. The title becomes the
 * caption, and new-window requests open another browser window.
 */
#include "ui/web/formchildie.h"

#include "config/dformat.h"
#include "ui/web/formie.h"
#include "ui/web/talvowebpage.h"
#include "ui/web/webwindows.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineView>

namespace {
constexpr int kMaxTabCaption = 40;
}

QString BrowserTabCaption(const QString& title)
{
    // Titles shorter than 40 characters stay whole. A title of exactly 40 or more keeps 40
    // characters and gains "...", so 45 characters become 43.
    if (title.size() < kMaxTabCaption)
        return title;
    return title.left(kMaxTabCaption) + QStringLiteral("...");
}

TFormChildIE::TFormChildIE(QWidget* parent) : TFormChild(parent)
{
    setObjectName(QStringLiteral("FormChildIE"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    FView = new QWebEngineView(this);
    FView->setObjectName(QStringLiteral("WebBrowser"));
    // The view owns its page and deletes it before the profile goes.
    FPage = new TTalvoWebPage(FView);
    FView->setPage(FPage);
    layout->addWidget(FView);

    // Only navigations the page lets through set the connection status and the loading state.
    connect(FPage, &TTalvoWebPage::NavigationAccepted, this, [this](const QUrl& url) {
        setStatus(QStringLiteral("Verbindung: ") + url.toDisplayString());
        setLoading(true);
    });
    connect(FPage, &TTalvoWebPage::FirstNavigationHandled, this, &TFormChildIE::CloseWanted);
    connect(FPage, &QWebEnginePage::loadStarted, this, [this] {
        FProgress = 0;
        emit StateChanged();
    });
    connect(FPage, &QWebEnginePage::loadProgress, this, [this](int p) {
        FProgress = p;
        emit StateChanged();
    });
    connect(FPage, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        // A navigation the page handled itself ends here as a failed load:
        // nothing to report, the page is unchanged.
        if (!ok && FPage->TakeCancelled()) {
            // The connection status of a handled navigation is cleared only when no other load is
            // running, so a real load keeps its status.
            if (FStatus.startsWith(QLatin1String("Verbindung: ")) && !FPage->isLoading())
                FStatus.clear();
        } else {
            FStatus.clear();
        }
        // Progress goes back to 0, and loading follows the page, because another load may still be
        // running.
        FProgress = 0;
        setLoading(FPage->isLoading());
        emit StateChanged();
    });
    connect(FPage, &QWebEnginePage::linkHovered, this, [this](const QString& url) {
        FHover = url;
        emit StateChanged();
    });
    connect(FPage, &QWebEnginePage::titleChanged, this, [this](const QString& title) {
        FTitle = title;
        SetCaption(BrowserTabCaption(title));
        emit TitleChanged(title);
    });
    connect(FPage, &QWebEnginePage::urlChanged, this, &TFormChildIE::UrlChanged);
    // A render process that ended stops the loading state and puts text 44, with the page's
    // address, in the status.
    connect(FPage, &QWebEnginePage::renderProcessTerminated, this, [this] {
        setLoading(false);
        setStatus(DFormat(BrowserText(44), {FPage->url().toDisplayString()}));
    });
    connect(FPage, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
        // Every window a page opens is a browser window of ours: its links
        // go through the same checks.
        TFormIE* window = OpenBrowserWindow(QString(), QString(), 0, true, true, TFormIE::NewWindowCaption());
        // Without a new window or its tab the request is not taken up.
        if (!window || !window->CurrentChild()) {
            return;
        }
        TTalvoWebPage* page = window->CurrentChild()->Page();
        // The new page learns its opener and the requested address before openIn, so it can judge
        // its first navigation; if it handles that itself, CloseWanted follows.
        page->SetOpenedForRequest(FPage, request.requestedUrl());
        request.openIn(page);
    });
    connect(FPage, &QWebEnginePage::windowCloseRequested, this, &TFormChildIE::CloseWanted);
}

TFormChildIE::~TFormChildIE() = default;

QUrl TFormChildIE::Url() const
{
    return FPage->url();
}

void TFormChildIE::Navigate(const QUrl& url)
{
    // The page is told of the load before it starts, so it can tell this navigation from one the
    // page content asks for.
    FPage->NoteOwnLoad(url);
    FView->load(url);
}

void TFormChildIE::setStatus(const QString& text)
{
    FStatus = text;
    emit StateChanged();
}

void TFormChildIE::setLoading(bool on)
{
    // StateChanged is emitted only on a real change.
    if (FLoading == on)
        return;
    FLoading = on;
    emit StateChanged();
}
