#pragma once
// The frame viewer of the HTML window: one HTML viewer for a page, or, for
// a frame set, a frame viewer per frame laid out by the set's rows and
// cols (fixed borders: frames are not resized by dragging). Every viewer
// inside reports to the top frame viewer, which the window listens to.
// Frame sets nest at most kMaxFrameDepth deep and a window holds at most
// kMaxFramesPerWindow frames, so a page that frames itself ends. The pages
// of the window share one budget (htmlview/pagebudget.h): a page gets what
// the window's other pages leave.

#include "htmlview/frameset.h"
#include "htmlview/pagebudget.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

class THTMLViewer;
struct TFormSubmission;
struct TWebSession;

class TFrameViewer : public QWidget {
    Q_OBJECT
public:
    TFrameViewer(std::shared_ptr<TWebSession> session, QWidget* parent = nullptr);
    ~TFrameViewer() override;

    // Loads a page here (a frame set becomes frames); with post, sends body
    // as a form's data.
    void Load(const QString& url, bool refresh, bool post = false, const QByteArray& body = QByteArray());
    void Clear();
    void Abort();

    // The frame's name (empty for the top).
    QString Name() const { return FName; }
    bool IsTop() const { return FTop == this; }
    bool IsSet() const { return FIsSet; }
    // The viewer of this page (for a set: the one that holds its document).
    THTMLViewer* Viewer() const { return FViewer; }
    // The frames of a set, in order.
    QList<TFrameViewer*> Frames() const { return FFrames; }
    // The frame with this name below here (case-insensitive); none: null.
    TFrameViewer* FindFrame(const QString& name);
    // The frame viewer that holds a viewer.
    TFrameViewer* FrameOf(THTMLViewer* viewer);
    // Every viewer that shows a page, here and below.
    QList<THTMLViewer*> PageViewers();
    // Nothing is loading here or below.
    bool Idle();
    // What the pages here and below weigh, but for one viewer's.
    TPageWeight WeightBut(const THTMLViewer* viewer);
    // The address of a page here or below that was too large (the first);
    // empty when none was.
    QUrl TooLargeUrl();
    int FrameCount() const { return FFrameCount; }

    // Events of every viewer inside (set on the top one).
    std::function<void(THTMLViewer& sender, const QString& url, const QString& target)> OnLink;
    std::function<void(THTMLViewer& sender)> OnLoaded;
    std::function<void(const QString& message)> OnAbort;
    std::function<void(const QString& text)> OnStatus;
    std::function<void(const QString& url, const QString& target)> OnHover;
    std::function<void(qint64 received, qint64 total)> OnProgress;
    std::function<void(int received, int requested)> OnImageProgress;
    std::function<void()> OnIdle;
    std::function<void(THTMLViewer& sender)> OnFirstPaint;
    std::function<void(THTMLViewer& sender, const TFormSubmission& submission)> OnSubmit;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    TFrameViewer(std::shared_ptr<TWebSession> session, TFrameViewer* top, int depth, QWidget* parent);
    void wire();
    void loaded();
    void buildSet(const TFrameNode& node, const QUrl& base);
    void dropFrames();
    void layoutFrames();

    std::shared_ptr<TWebSession> FSession;
    TFrameViewer* FTop = nullptr;
    int FDepth = 0;
    QString FName;
    THTMLViewer* FViewer = nullptr;
    bool FIsSet = false;
    bool FRefresh = false;
    TFrameNode FNode;
    QList<TFrameViewer*> FFrames;
    int FFrameCount = 0; // top: frames made for the current page
};
