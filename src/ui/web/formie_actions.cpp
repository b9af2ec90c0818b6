// The browser window's actions: load, save, print, source, options, mail
// link, and the bookmarks menu with its add, export, import and organize
// entries.
#include "config/dformat.h"
#include "ui/web/bookmarks.h"
#include "ui/web/formchildie.h"
#include "ui/web/formie.h"
#include "ui/web/talvowebpage.h"
#include "ui/web/webactions.h"
#include "ui/widgets/messagepopup.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <memory>

namespace {
// Runs on each change of the request's finished flag and acts only once the request is finished. A
// completed save whose file exists stays silent. Any other end, such as an interrupted or
// cancelled state, or a completed state with no file on disk, shows one notice that names the
// file.
void reportFailedSave(QPointer<TFormIE> window, const QString& file, const QWebEngineDownloadRequest* request)
{
    if (!request->isFinished())
        return;
    // The engine calls a save complete even when it could not write the
    // file: the file itself tells.
    if (request->state() == QWebEngineDownloadRequest::DownloadCompleted && QFileInfo::exists(file))
        return;
    // Not inside the engine's call: the notice waits for the user.
    QTimer::singleShot(0, qApp, [window, file] {
        // The window may have closed before the queued call runs; the guarded pointer then reads
        // null and no notice is shown.
        if (window)
            ShowNotification(DFormat(BrowserText(31), {file}));
    });
}

// Builds a mail link with no recipient, whose subject is the page title and whose body is the page
// address. Each part is percent-encoded so that an ampersand or space in a title cannot break the
// query: a title "A&B" gives subject=A%26B.
QString mailLinkUrl(const QString& title, const QString& url)
{
    return QStringLiteral("mailto:?subject=") + QString::fromLatin1(QUrl::toPercentEncoding(title)) +
           QStringLiteral("&body=") + QString::fromLatin1(QUrl::toPercentEncoding(url));
}
} // namespace

// Asks for a local HTML file, starting in the home directory, and opens it as a file URL; a
// cancelled dialog returns an empty name and nothing happens.
void TFormIE::loadClick()
{
    const QString file = QFileDialog::getOpenFileName(this, BrowserText(29), QDir::homePath(),
                                                      QStringLiteral("HTML-Dateien (*.htm *.html)"));
    if (!file.isEmpty())
        Navigate(QUrl::fromLocalFile(file));
}

void TFormIE::saveClick()
{
    TFormChildIE* child = CurrentChild();
    // A tab with no address has nothing to save.
    if (!child || child->Url().isEmpty())
        return;
    QString name = child->Title().isEmpty() ? QStringLiteral("page") : child->Title();
    // Every character that is not a word character, space, dot or hyphen becomes an underscore: a
    // title "News: A/B" suggests "News_ A_B.html", and an empty title falls back to "page".
    name.replace(QRegularExpression(QStringLiteral("[^\\w .-]")), QStringLiteral("_"));
    const QString file = QFileDialog::getSaveFileName(this, BrowserText(7), QDir::home().filePath(name + ".html"),
                                                      QStringLiteral("HTML-Dateien (*.htm *.html)"));
    if (file.isEmpty())
        return;
    // The engine writes the page in the background (the profile accepts
    // the save); a save that failed is reported once it is over.
    QPointer<TFormIE> self(this);
    // The connection handle is shared with the lambda so that the lambda can disconnect itself
    // once it sees the matching request.
    auto watch = std::make_shared<QMetaObject::Connection>();
    *watch =
        connect(child->Page()->profile(), &QWebEngineProfile::downloadRequested, this,
                [self, file, watch](QWebEngineDownloadRequest* request) {
                    // Every download of the profile passes through this handler, so the request is
                    // matched by its save-page kind and its absolute target path; other downloads,
                    // or saves to another file, leave the watch connected.
                    const QString target =
                        QFileInfo(QDir(request->downloadDirectory()), request->downloadFileName()).absoluteFilePath();
                    if (!request->isSavePageDownload() || target != QFileInfo(file).absoluteFilePath())
                        return;
                    disconnect(*watch);
                    // The request is the context of this connection, so the handler goes away
                    // together with the request.
                    connect(request, &QWebEngineDownloadRequest::isFinishedChanged, request,
                            [self, file, request] { reportFailedSave(self, file, request); });
                });
    // The save starts only after the watch is connected, so the request it raises is seen.
    child->Page()->save(file, QWebEngineDownloadRequest::CompleteHtmlSaveFormat);
}

void TFormIE::printClick()
{
    TFormChildIE* child = CurrentChild();
    if (!child)
        return;
    // The printer is on the heap because printing ends after this method returns. A cancelled
    // dialog deletes it here; otherwise the handler deletes it once the view reports the print as
    // finished.
    auto* printer = new QPrinter(QPrinter::HighResolution);
    QPrintDialog dialog(printer, this);
    if (dialog.exec() != QDialog::Accepted) {
        delete printer;
        return;
    }
    // The view prints in the background and keeps the printer till then.
    QWebEngineView* view = child->View();
    // Single-shot, so the handler is dropped after its first call and a later print cannot reach
    // it and delete this printer again.
    connect(
        view, &QWebEngineView::printFinished, view, [printer] { delete printer; }, Qt::SingleShotConnection);
    view->print(printer);
}

void TFormIE::sourceClick()
{
    TFormChildIE* child = CurrentChild();
    if (!child || child->Url().isEmpty())
        return;
    // Opens the page source in a new tab by putting the view-source scheme before the encoded
    // address.
    AddTab(QUrl(QStringLiteral("view-source:") + child->Url().toString(QUrl::FullyEncoded)));
}

void TFormIE::optionsClick()
{
    TFormChildIE* child = CurrentChild();
    // With no current tab the action still runs, with an empty address.
    RunWebAction(QStringLiteral("OPTIONS"), QString(), child ? child->Url().toString() : QString(), this);
}

void TFormIE::mailLinkClick()
{
    TFormChildIE* child = CurrentChild();
    if (!child)
        return;
    const QUrl url(mailLinkUrl(child->Title(), child->Url().toString(QUrl::FullyEncoded)));
    // The system's mail handler opens the link; when none accepts it, an error notification is
    // shown.
    if (!QDesktopServices::openUrl(url))
        ShowNotificationTitled(QStringLiteral("Error"), QStringLiteral("Mail-Error"));
}

void TFormIE::fillBookmarksMenu()
{
    // The menu is emptied first, so each call rebuilds it: the four fixed entries, then a
    // separator and one entry per stored bookmark when there are any.
    BookmarksMenu->clear();
    // Each fixed entry gets its text from the browser texts, an object name to find it by, and a
    // connection to its member slot.
    const auto entry = [this](int text, void (TFormIE::*slot)(), const char* name) {
        QAction* a = BookmarksMenu->addAction(BrowserText(text));
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, slot);
    };
    entry(14, &TFormIE::addBookmarkClick, "ActAddBookmark");
    entry(15, &TFormIE::exportBookmarksClick, "ActExportBookmarks");
    entry(16, &TFormIE::importBookmarksClick, "ActImportBookmarks");
    entry(17, &TFormIE::organizeBookmarksClick, "ActOrganizeBookmarks");
    TBookmarks marks;
    marks.Load();
    if (marks.Count() > 0)
        BookmarksMenu->addSeparator();
    for (const TBookmark& b : marks.Items()) {
        // Titles are text, never markup or a mnemonic.
        QString title = b.title;
        // Doubling each ampersand keeps it literal; "R&D" would otherwise show as "RD" with an
        // underlined D.
        title.replace(u'&', QStringLiteral("&&"));
        QAction* a = BookmarksMenu->addAction(title);
        a->setToolTip(b.url);
        // The address is parsed here and captured, so this entry opens the same address until the
        // menu is rebuilt.
        const QUrl url(b.url);
        connect(a, &QAction::triggered, this, [this, url] { Navigate(url); });
    }
}

void TFormIE::addBookmarkClick()
{
    TFormChildIE* child = CurrentChild();
    if (!child || child->Url().isEmpty())
        return;
    TBookmarks marks;
    // When the bookmark file cannot be read, nothing is added or saved, and the notice names the
    // default path.
    if (!marks.Load()) {
        ShowNotification(DFormat(BrowserText(46), {TBookmarks::DefaultPath()}));
        return;
    }
    const QString url = child->Url().toString(QUrl::FullyEncoded);
    // A refused add is reported with the address, and the file is then left unsaved.
    if (!marks.Add(child->Title(), url)) {
        ShowNotification(DFormat(BrowserText(47), {url}));
        return;
    }
    if (!marks.Save())
        ShowNotification(DFormat(BrowserText(32), {TBookmarks::DefaultPath()}));
}

void TFormIE::exportBookmarksClick()
{
    TBookmarks marks;
    // The load result is not checked, so the export writes whatever list was read.
    marks.Load();
    const QString file = QFileDialog::getSaveFileName(this, BrowserText(15), QDir::home().filePath("bookmarks.html"),
                                                      BrowserText(34) + QStringLiteral(" (*.htm *.html)"));
    if (file.isEmpty())
        return;
    QFile out(file);
    const QByteArray html = marks.ExportHtml();
    // A failed open and a short write give the same notice, naming the chosen file.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(html) != html.size())
        ShowNotification(DFormat(BrowserText(32), {file}));
}

void TFormIE::importBookmarksClick()
{
    const QString file = QFileDialog::getOpenFileName(this, BrowserText(16), QDir::homePath(),
                                                      BrowserText(34) + QStringLiteral(" (*.htm *.html)"));
    if (file.isEmpty())
        return;
    QFile in(file);
    // A file larger than the import limit is refused before it is read, with the same notice as an
    // unreadable file.
    if (!in.open(QIODevice::ReadOnly) || in.size() > TBookmarks::kMaxImportBytes) {
        ShowNotification(DFormat(BrowserText(33), {file}));
        return;
    }
    TBookmarks marks;
    marks.Load();
    // An import that yields no entries counts as a failure, and nothing is saved.
    if (marks.ImportHtml(in.readAll()) == 0) {
        ShowNotification(DFormat(BrowserText(33), {file}));
        return;
    }
    if (!marks.Save())
        ShowNotification(DFormat(BrowserText(32), {TBookmarks::DefaultPath()}));
}

void TFormIE::organizeBookmarksClick()
{
    TBookmarks marks;
    marks.Load();
    QDialog dialog(this);
    dialog.setWindowTitle(BrowserText(17));
    dialog.resize(420, 320);
    auto* list = new QListWidget(&dialog);
    // Rebuilds the list from the bookmarks after every change and selects the given row clamped
    // into range: an empty list gives row -1, and row 5 in a three-item list selects row 2.
    const auto refill = [&marks, list](int current) {
        list->clear();
        for (const TBookmark& b : marks.Items()) {
            auto* item = new QListWidgetItem(b.title, list);
            item->setToolTip(b.url);
        }
        list->setCurrentRow(qBound(-1, current, list->count() - 1));
    };
    refill(0);
    auto* buttons = new QVBoxLayout;
    // Each button runs its lambda on click with the dialog as context. The lambdas capture locals
    // by reference, which stay valid because the dialog runs modally inside this method.
    const auto button = [&](int text, const std::function<void()>& run) {
        auto* b = new QPushButton(BrowserText(text), &dialog);
        QObject::connect(b, &QPushButton::clicked, &dialog, run);
        buttons->addWidget(b);
    };
    button(35, [&] {
        const int row = list->currentRow();
        // With no row selected, rename does nothing.
        if (row < 0)
            return;
        bool ok = false;
        const QString t = QInputDialog::getText(&dialog, BrowserText(35), BrowserText(40), QLineEdit::Normal,
                                                marks.Items()[row].title, &ok);
        // A cancelled input leaves ok false, and the title is kept.
        if (ok) {
            marks.Rename(row, t);
            refill(row);
        }
    });
    button(36, [&] {
        const int row = list->currentRow();
        marks.Remove(row);
        refill(row);
    });
    button(37, [&] {
        const int row = list->currentRow();
        marks.Move(row, -1);
        // After a move up the row above is selected; from row 0 the refill gets -1 and nothing is
        // selected.
        refill(row - 1);
    });
    button(38, [&] {
        const int row = list->currentRow();
        marks.Move(row, 1);
        // After a move down row + 1 is selected, clamped to the last row.
        refill(row + 1);
    });
    buttons->addStretch(1);
    button(39, [&] { dialog.accept(); });
    auto* h = new QHBoxLayout(&dialog);
    h->addWidget(list, 1);
    h->addLayout(buttons);
    dialog.exec();
    // The save runs however the dialog was left, so edits are kept even when the window is closed
    // without the close button.
    if (!marks.Save())
        ShowNotification(DFormat(BrowserText(32), {TBookmarks::DefaultPath()}));
}
