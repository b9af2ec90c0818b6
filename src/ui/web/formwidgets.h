#pragma once
// The form controls of one page of the HTML window, shown as widgets over
// the boxes the page keeps for them (htmlview/htmlforms.h): a line edit for
// text and passwords, check boxes, radio buttons (grouped by form and name,
// as HTML groups them), a drop-down list or a list for a select, a text
// edit for a text area, push buttons for submit, reset and plain buttons.
// What the user types or picks goes into the document's controls at once;
// a submit button (or Enter in a text field) reports the submission, which
// the window sends as it follows links. A file field shows, disabled: no
// page gets a file of the user's.
//
// The widgets sit on the viewer's viewport, move with the page when it
// scrolls and follow every new layout; a page holds at most the controls
// its budget allows (htmlview/pagebudget.h).

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

class QRect;
class QWidget;
class THTMLDocument;
struct TFormControl;
struct TFormSubmission;

class THTMLFormWidgets : public QObject {
    Q_OBJECT
public:
    THTMLFormWidgets(THTMLDocument& doc, QWidget* viewport);
    ~THTMLFormWidgets() override;

    // Drops the widgets and makes those of the document's controls.
    void Rebuild();
    void Clear();
    // Moves every widget over its control's box (page scrolled by scroll).
    void Place(const QPoint& scroll);
    // The widget of control `index` (null for hidden fields).
    QWidget* Widget(int index) const;
    int Count() const { return int(FWidgets.size()); }

    // A submission the user asked for.
    std::function<void(const TFormSubmission& submission)> OnSubmit;
    // A control got the keyboard (Tab): its box, to be scrolled into view.
    std::function<void(const QRect& box)> OnFocus;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* make(int index);
    TFormControl* at(int index);
    void submit(int index);
    // Shows the document's values again (after a reset, a radio choice).
    void sync(int index);
    void syncForm(int form);

    THTMLDocument& FDoc;
    QPointer<QWidget> FViewport;
    QList<QPointer<QWidget>> FWidgets;
};
