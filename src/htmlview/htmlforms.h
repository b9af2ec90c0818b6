#pragma once
// Forms on the HTML window's pages. The engine draws no controls, so the
// container makes an element of its own for input, select, textarea and
// button: it takes the room its control needs in the layout (from the
// size, cols and rows a page gives, or the page's own width and height)
// and keeps what the control starts with (its value, options, text). The
// document gathers them in tree order into TFormControls; the window's
// viewer shows each as a widget over its box, and the user's values live
// in the TFormControl.
//
// Submitting builds the query as HTML does: the form's controls that count
// (not disabled, with a name; checked boxes only; the button pressed and no
// other), each name=value pair encoded as application/x-www-form-urlencoded
// in the form's charset (the page's, or the first of accept-charset that we
// have; characters it lacks go as &#N;), line breaks as CR LF. GET puts the
// query in the action address in place of its own, POST sends it as the
// body. Where the submission may go is the window's business, as for a
// link.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <memory>

namespace litehtml {
class document;
class element;
} // namespace litehtml

enum class TFormControlKind {
    Text, // also search, email, url, tel, number and the types we do not know
    Password,
    Hidden,
    Checkbox,
    Radio,
    Submit,
    Reset,
    Button, // does nothing without scripts
    Image,  // a submit button with the picture's alternative text
    File,   // shown, never filled in: a page gets no file of the user's
    Select,
    TextArea,
};

struct TFormOption {
    QString Label;
    QString Value;
    bool DefaultSelected = false;
    bool Disabled = false;
};

struct TFormControl {
    TFormControlKind Kind = TFormControlKind::Text;
    QString Name;
    QString Id;
    // The form it belongs to (index into the document's forms); -1: none.
    int Form = -1;
    // A button's caption.
    QString Label;
    // The value attribute (a text area: its text), and whether there is one.
    QString DefaultValue;
    bool HasValue = false;
    // The user's value (text fields and text areas).
    QString Value;
    bool DefaultChecked = false;
    bool Checked = false;
    bool Disabled = false;
    bool ReadOnly = false;
    // Characters a text field takes at most; -1: no limit of the page's.
    int MaxLength = -1;
    // Select: several may be chosen; the rows shown (1: a drop-down list).
    bool Multiple = false;
    int Rows = 1;
    QList<TFormOption> Options;
    // Per option: chosen now.
    QList<bool> Selected;

    bool IsButton() const
    {
        return Kind == TFormControlKind::Submit || Kind == TFormControlKind::Reset ||
               Kind == TFormControlKind::Button || Kind == TFormControlKind::Image;
    }
    bool Submits() const { return Kind == TFormControlKind::Submit || Kind == TFormControlKind::Image; }
    // Puts the values back to what the page gave.
    void Reset();
};

struct THTMLForm {
    QString Action; // as the page wrote it
    bool Post = false;
    QString Target;
    QString AcceptCharset;
};

struct TFormSubmission {
    bool Valid = false;
    // Why there is none.
    // NoDefault: Enter in a field of a form that does not go that way.
    enum TError { None, NoForm, TooLarge, BadAction, NoDefault } Error = None;
    // GET: the action with the query; POST: the action.
    QUrl Url;
    bool Post = false;
    QByteArray Body;
    QString Target;
    QString Charset;
};

// A form's data, however large a page makes it, goes out only up to this.
inline constexpr qint64 kMaxFormDataBytes = 1024 * 1024;
// Labels and values a page gives are cut to this many characters (an
// option's label, a button's caption, a default value).
inline constexpr int kMaxFormText = 64 * 1024;

// name=value pairs as application/x-www-form-urlencoded in charset
// ("utf-8", "windows-1252", or another the text codecs know).
QByteArray EncodeFormData(const QList<QPair<QString, QString>>& pairs, const QString& charset);

// The charset a form's data is sent in: the first of acceptCharset we can
// encode, else the page's (UTF-8 for a page in UTF-16).
QString FormCharset(const QString& acceptCharset, const QString& pageCharset);

// The container's element for input, select, textarea and button; null for
// other tags.
std::shared_ptr<litehtml::element> CreateFormElement(const char* tag, const char* type,
                                                     const std::shared_ptr<litehtml::document>& doc);

// The forms and controls of a parsed page, in tree order; elements holds
// each control's element (for its box).
void CollectForms(const std::shared_ptr<litehtml::element>& root, QList<THTMLForm>* forms,
                  QList<TFormControl>* controls, std::vector<std::weak_ptr<litehtml::element>>* elements);

// The name=value pairs of form `form` as submitted by `submitter` (-1: no
// button, the Enter key in a field), in tree order.
QList<QPair<QString, QString>> FormDataSet(const QList<TFormControl>& controls, int form, int submitter,
                                           const QString& charset);
