#include "htmlview/htmldocument.h"

#include "config/codec.h"
#include "htmlview/uastylesheet.h"

#include <QHash>
#include <QPainter>
#include <QRegularExpression>
#include <QStringDecoder>
#include <vector>

using namespace litehtml;

namespace {
QString charsetOf(const QString& contentType)
{
    static const QRegularExpression re(QStringLiteral("charset\\s*=\\s*[\"']?([A-Za-z0-9_.:\\-]+)"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(contentType);
    return m.hasMatch() ? m.captured(1).toLower() : QString();
}

// Text in a named charset; a null string when the name is unknown.
QString decodeAs(const QString& charset, const QByteArray& bytes)
{
    if (charset.isEmpty())
        return QString();
    if (charset == QLatin1String("utf-8") || charset == QLatin1String("utf8"))
        return QString::fromUtf8(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes);
    // Pages that say Latin-1 or ASCII mean Windows-1252, as browsers read them.
    if (charset == QLatin1String("windows-1252") || charset == QLatin1String("cp1252") ||
        charset == QLatin1String("iso-8859-1") || charset == QLatin1String("latin1") ||
        charset == QLatin1String("us-ascii") || charset == QLatin1String("ascii"))
        return FromAnsi(bytes);
    QStringDecoder dec(charset.toLatin1().constData());
    if (!dec.isValid())
        return QString();
    QString out = dec(bytes);
    return out.isNull() ? QStringLiteral("") : out;
}

QString escapeHtml(const QString& text)
{
    return text.toHtmlEscaped();
}

void collectFrames(const element::ptr& el, TFrameNode& node, int depth)
{
    for (size_t i = 0; i < el->get_children_count(); ++i) {
        const element::ptr child = el->get_child(int(i));
        if (!child)
            continue;
        const QString tag = QString::fromUtf8(child->get_tagName()).toLower();
        if (tag == QLatin1String("frame")) {
            TFrameNode f;
            f.Name = QString::fromUtf8(child->get_attr("name", "")).trimmed();
            f.Src = QString::fromUtf8(child->get_attr("src", "")).trimmed();
            f.Scrolling = QString::fromUtf8(child->get_attr("scrolling", "")).trimmed().toLower();
            f.NoResize = child->get_attr("noresize") != nullptr;
            node.Children << f;
        } else if (tag == QLatin1String("frameset") && depth < kMaxFrameDepth) {
            TFrameNode set;
            set.IsSet = true;
            set.Rows = QString::fromUtf8(child->get_attr("rows", ""));
            set.Cols = QString::fromUtf8(child->get_attr("cols", ""));
            collectFrames(child, set, depth + 1);
            node.Children << set;
        }
        if (node.Children.size() >= kMaxFramesPerWindow)
            return;
    }
}

element::ptr findFrameset(const element::ptr& el, int depth)
{
    if (!el || depth > 3)
        return nullptr;
    for (size_t i = 0; i < el->get_children_count(); ++i) {
        const element::ptr child = el->get_child(int(i));
        if (!child)
            continue;
        const QString tag = QString::fromUtf8(child->get_tagName()).toLower();
        if (tag == QLatin1String("frameset"))
            return child;
        if (tag == QLatin1String("html"))
            return findFrameset(child, depth + 1);
    }
    return nullptr;
}

// The anchor element (with an href) at or above el.
element::ptr anchorOf(element::ptr el)
{
    for (int i = 0; el && i < 64; ++i, el = el->parent()) {
        const char* tag = el->get_tagName();
        if (tag && QString::fromUtf8(tag).compare(QLatin1String("a"), Qt::CaseInsensitive) == 0 && el->get_attr("href"))
            return el;
    }
    return nullptr;
}

QRect boxOf(const element::ptr& el)
{
    if (!el)
        return {};
    position::vector boxes;
    if (el->get_display() == display_inline)
        el->get_inline_boxes(boxes);
    if (!boxes.empty()) {
        // Line boxes are relative to the parent's placement.
        const element::ptr parent = el->parent();
        const position pl = parent ? parent->get_placement() : position();
        return QRect(boxes[0].x + pl.x, boxes[0].y + pl.y, boxes[0].width, boxes[0].height);
    }
    const position p = el->get_placement();
    return QRect(p.x, p.y, p.width, p.height);
}
// Floats and the table-weighted node count of a parsed page.
void weighLayout(const element::ptr& root, TPageWeight& w)
{
    // By hand, not by recursion: pages nest deep.
    std::vector<std::pair<element::ptr, int>> todo{{root, 0}};
    while (!todo.empty()) {
        const auto [el, outer] = todo.back();
        todo.pop_back();
        int tables = outer;
        const style_display d = el->get_display();
        if (d == display_table || d == display_inline_table)
            ++tables;
        if (el->get_float() != float_none)
            ++w.Floats;
        w.LayoutCost += TableLayoutFactor(tables);
        for (size_t i = 0; i < el->get_children_count(); ++i)
            if (element::ptr child = el->get_child(int(i)))
                todo.emplace_back(child, tables);
    }
}

bool implicitlyClosed(const QString& tag)
{
    static const QStringList tags = {
        QStringLiteral("p"),     QStringLiteral("li"),     QStringLiteral("td"),       QStringLiteral("th"),
        QStringLiteral("tr"),    QStringLiteral("option"), QStringLiteral("dt"),       QStringLiteral("dd"),
        QStringLiteral("br"),    QStringLiteral("img"),    QStringLiteral("hr"),       QStringLiteral("input"),
        QStringLiteral("meta"),  QStringLiteral("link"),   QStringLiteral("base"),     QStringLiteral("col"),
        QStringLiteral("area"),  QStringLiteral("param"),  QStringLiteral("source"),   QStringLiteral("wbr"),
        QStringLiteral("embed"), QStringLiteral("frame"),  QStringLiteral("track"),    QStringLiteral("keygen"),
        QStringLiteral("html"),  QStringLiteral("head"),   QStringLiteral("body"),     QStringLiteral("tbody"),
        QStringLiteral("thead"), QStringLiteral("tfoot"),  QStringLiteral("colgroup"),
    };
    return tags.contains(tag);
}
} // namespace

int MarkupNestingDepth(const QString& text)
{
    // As the parser nests: "/>" closes nothing outside SVG and MathML, and
    // an end tag closes only an element that is open (with those above it).
    QList<QString> open;
    QHash<QString, int> openCount;
    int foreign = 0;
    int most = 0;
    const auto isForeign = [](const QString& tag) {
        return tag == QLatin1String("svg") || tag == QLatin1String("math");
    };
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (text.at(i) != u'<' || i + 1 >= n)
            continue;
        const bool closing = text.at(i + 1) == u'/';
        qsizetype j = i + (closing ? 2 : 1);
        const qsizetype start = j;
        while (j < n && j - start < 16 && text.at(j).isLetterOrNumber())
            ++j;
        if (j == start || !text.at(start).isLetter())
            continue;
        const QString tag = text.mid(start, j - start).toLower();
        if (implicitlyClosed(tag))
            continue;
        if (closing) {
            if (openCount.value(tag) == 0)
                continue;
            while (!open.isEmpty()) {
                const QString top = open.takeLast();
                --openCount[top];
                if (isForeign(top))
                    --foreign;
                if (top == tag)
                    break;
            }
            continue;
        }
        const qsizetype end = text.indexOf(u'>', j);
        if (foreign > 0 && end > 0 && text.at(end - 1) == u'/')
            continue;
        open << tag;
        ++openCount[tag];
        if (isForeign(tag))
            ++foreign;
        most = qMax(most, int(open.size()));
    }
    return most;
}

QString SniffMetaCharset(const QByteArray& bytes)
{
    static const QRegularExpression re(QStringLiteral("<meta[^>]*charset\\s*=\\s*[\"']?\\s*([A-Za-z0-9_.:\\-]+)"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(QString::fromLatin1(bytes.left(1024)));
    return m.hasMatch() ? m.captured(1).toLower() : QString();
}

QString DecodeHtml(const QByteArray& bytes, const QString& contentType, QString* charset)
{
    QString used;
    QString text;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        used = QStringLiteral("utf-8");
        text = QString::fromUtf8(bytes.mid(3));
    }
    for (const QString& named : {charsetOf(contentType), SniffMetaCharset(bytes)}) {
        if (!text.isNull())
            break;
        text = decodeAs(named, bytes);
        used = named;
    }
    if (text.isNull()) {
        used = IsValidUtf8(bytes) ? QStringLiteral("utf-8") : QStringLiteral("windows-1252");
        text = FromUtf8OrAnsi(bytes);
    }
    if (charset)
        *charset = used == QLatin1String("utf8") ? QStringLiteral("utf-8") : used;
    return text;
}

THTMLDocument::THTMLDocument()
{
    FContainer.Images = &FImages;
}

THTMLDocument::~THTMLDocument()
{
    // The engine's document frees its fonts through the container.
    FDoc.reset();
}

void THTMLDocument::Load(const QByteArray& bytes, const QUrl& url, int kind, const QString& contentType,
                         const TPageWeight& room)
{
    Clear();
    FUrl = url;
    FRoom = room;
    if (kind == 2) {
        FText = QStringLiteral("<html><body style=\"margin:0\"><img src=\"%1\"></body></html>")
                    .arg(escapeHtml(url.toString()));
    } else if (kind == 1) {
        FText = QStringLiteral("<html><body><pre>") + escapeHtml(DecodeHtml(bytes, contentType)) +
                QStringLiteral("</pre></body></html>");
    } else {
        FText = DecodeHtml(bytes, contentType, &FCharset);
        // The engine's time grows much faster than the depth of a page.
        if (MarkupNestingDepth(FText) > kMaxNestingDepth)
            FText = QStringLiteral("<html><body><p>This page is nested too deeply to be shown.</p></body></html>");
    }
    parse();
}

void THTMLDocument::Reparse()
{
    if (FText.isEmpty())
        return;
    // What the user filled in stays when the page is the same.
    const QList<TFormControl> before = FControls;
    parse();
    if (before.size() != FControls.size())
        return;
    for (qsizetype i = 0; i < before.size(); ++i)
        if (before.at(i).Kind != FControls.at(i).Kind || before.at(i).Name != FControls.at(i).Name ||
            before.at(i).Options.size() != FControls.at(i).Options.size())
            return;
    FControls = before;
}

void THTMLDocument::Clear()
{
    FDoc.reset();
    FText.clear();
    FUrl = QUrl();
    FImages.clear();
    FSheets.clear();
    FIsFrameset = false;
    FFrameSet = TFrameNode();
    FRenderedWidth = -1;
    FRenderedSize = QSize();
    FRenders = 0;
    FRoom = kPageBudget;
    FWeight = TPageWeight();
    FTooLarge = false;
    FCharset.clear();
    FForms.clear();
    FControls.clear();
    FControlElements.clear();
    FContainer.MissingStyleSheets.clear();
    FContainer.StyleSheetsAsked = 0;
    FContainer.BaseTarget.clear();
    FContainer.SetDocumentUrl(QUrl());
}

bool THTMLDocument::IsEmpty() const
{
    return !FDoc;
}

void THTMLDocument::parse()
{
    FDoc.reset();
    FRenderedWidth = -1;
    FRenderedSize = QSize();
    FContainer.SetDocumentUrl(FUrl);
    FContainer.MissingStyleSheets.clear();
    FContainer.StyleSheetsAsked = 0;
    FIsFrameset = false;
    FFrameSet = TFrameNode();
    FWeight = TPageWeight();
    FForms.clear();
    FControls.clear();
    FControlElements.clear();

    const QByteArray utf8 = FText.toUtf8();
    TPageWeight weight;
    if (!WeighMarkup(utf8, &weight) || !weight.FitsIn(FRoom)) {
        refuse();
        return;
    }
    // The page's own rules are counted; a style sheet that would take it
    // over its room is not handed to the engine (matching rules is what
    // costs), and the page is refused after the parse.
    const qint64 elements = qMax<qint64>(1, weight.Elements);
    qint64 rules = weight.StyleCost / elements;
    bool stylesOver = false;
    auto previous = FContainer.OnStyleSheet;
    FContainer.OnStyleSheet = [&](const QUrl& u) -> std::optional<QByteArray> {
        std::optional<QByteArray> css;
        const auto it = FSheets.constFind(u.toString());
        if (it != FSheets.constEnd())
            css = *it;
        else if (previous)
            css = previous(u);
        if (!css)
            return css;
        const qint64 more = StyleRuleCount(*css);
        if ((rules + more) * elements > FRoom.StyleCost) {
            stylesOver = true;
            return QByteArray();
        }
        rules += more;
        return css;
    };
    FDoc = document::createFromUTF8(utf8.constData(), &FContainer, UserAgentContext());
    FContainer.OnStyleSheet = previous;
    if (!FDoc)
        return;
    weight.StyleCost = rules * weight.Elements;
    weighLayout(FDoc->root(), weight);
    if (stylesOver || !weight.FitsIn(FRoom)) {
        refuse();
        return;
    }
    FWeight = weight;
    CollectForms(FDoc->root(), &FForms, &FControls, &FControlElements);

    if (const element::ptr base = FDoc->root()->select_one("base[target]"))
        FContainer.BaseTarget = QString::fromUtf8(base->get_attr("target", "")).trimmed();
    if (const element::ptr set = findFrameset(FDoc->root(), 0)) {
        FIsFrameset = true;
        FFrameSet.IsSet = true;
        FFrameSet.Rows = QString::fromUtf8(set->get_attr("rows", ""));
        FFrameSet.Cols = QString::fromUtf8(set->get_attr("cols", ""));
        collectFrames(set, FFrameSet, 1);
    }
}

void THTMLDocument::refuse()
{
    FDoc.reset();
    FForms.clear();
    FControls.clear();
    FControlElements.clear();
    FTooLarge = true;
    FWeight = TPageWeight();
    FIsFrameset = false;
    FFrameSet = TFrameNode();
    FContainer.BaseTarget.clear();
    FText = QStringLiteral("<html><body><p>") + escapeHtml(TooLargeText) + QStringLiteral("</p></body></html>");
    const QByteArray utf8 = FText.toUtf8();
    FDoc = document::createFromUTF8(utf8.constData(), &FContainer, UserAgentContext());
    // Nothing of the page is fetched any more.
    FContainer.MissingStyleSheets.clear();
}

QString THTMLDocument::Text() const
{
    if (!FDoc)
        return QString();
    tstring t;
    FDoc->root()->get_text(t);
    return QString::fromUtf8(t.c_str());
}

void THTMLDocument::Render(int width, int height)
{
    if (!FDoc)
        return;
    FContainer.Client = QSize(qMax(1, width), qMax(1, height));
    FDoc->media_changed();
    FDoc->render(qMax(1, width));
    FRenderedWidth = width;
    FRenderedSize = QSize(width, height);
    ++FRenders;
}

QSize THTMLDocument::Size() const
{
    return FDoc ? QSize(FDoc->width(), FDoc->height()) : QSize();
}

void THTMLDocument::Draw(QPainter& painter, const QPoint& scroll, const QRect& clip)
{
    if (!FDoc || FRenderedWidth < 0)
        return;
    const position c(clip.x(), clip.y(), clip.width(), clip.height());
    FDoc->draw(reinterpret_cast<uint_ptr>(&painter), -scroll.x(), -scroll.y(), &c);
}

bool THTMLDocument::MouseMove(const QPoint& doc, const QPoint& client)
{
    if (!FDoc || FRenderedWidth < 0)
        return false;
    position::vector boxes;
    return FDoc->on_mouse_over(doc.x(), doc.y(), client.x(), client.y(), boxes);
}

void THTMLDocument::MouseLeave()
{
    if (!FDoc)
        return;
    position::vector boxes;
    FDoc->on_mouse_leave(boxes);
}

void THTMLDocument::Click(const QPoint& doc, const QPoint& client)
{
    if (!FDoc || FRenderedWidth < 0)
        return;
    position::vector boxes;
    FDoc->on_mouse_over(doc.x(), doc.y(), client.x(), client.y(), boxes);
    FDoc->on_lbutton_down(doc.x(), doc.y(), client.x(), client.y(), boxes);
    FDoc->on_lbutton_up(doc.x(), doc.y(), client.x(), client.y(), boxes);
}

THTMLDocument::TLink THTMLDocument::LinkAt(const QPoint& doc) const
{
    TLink link;
    if (!FDoc || FRenderedWidth < 0)
        return link;
    // Hit testing goes through the engine's hover state; a copy of the
    // pointer keeps the document's own const-ness honest.
    const std::shared_ptr<document> d = FDoc;
    position::vector boxes;
    d->on_mouse_over(doc.x(), doc.y(), doc.x(), doc.y(), boxes);
    const element::ptr a = anchorOf(std::const_pointer_cast<element>(d->get_over_element()));
    if (a) {
        link.Href = QString::fromUtf8(a->get_attr("href", ""));
        link.Target = QString::fromUtf8(a->get_attr("target", ""));
        if (link.Target.isEmpty())
            link.Target = FContainer.BaseTarget;
    }
    return link;
}

int THTMLDocument::AnchorY(const QString& fragment) const
{
    if (!FDoc || fragment.isEmpty() || fragment.size() > 256)
        return -1;
    // Only plain names become selectors.
    for (const QChar c : fragment)
        if (!(c.isLetterOrNumber() || c == u'-' || c == u'_' || c == u'.' || c == u':'))
            return -1;
    element::ptr el;
    const std::string f = fragment.toStdString();
    for (const element::ptr& e : FDoc->root()->select_all("[id]"))
        if (f == e->get_attr("id", "")) {
            el = e;
            break;
        }
    if (!el)
        for (const element::ptr& e : FDoc->root()->select_all("a[name]"))
            if (f == e->get_attr("name", "")) {
                el = e;
                break;
            }
    if (!el)
        return -1;
    // Placements are page coordinates already.
    const int y = boxOf(el).y();
    return qMax(0, y);
}

QRect THTMLDocument::ElementRect(const QString& selector) const
{
    if (!FDoc)
        return {};
    const element::ptr el = FDoc->root()->select_one(selector.toStdString());
    if (!el)
        return {};
    const QRect r = boxOf(el);
    return r;
}

void THTMLDocument::SetImage(const QUrl& url, const QImage& image)
{
    FImages.insert(url.toString(), image);
}

int THTMLDocument::ShownImageCount() const
{
    int n = 0;
    for (const QImage& img : FImages)
        n += img.isNull() ? 0 : 1;
    return n;
}

qint64 THTMLDocument::ImageBytes() const
{
    qint64 bytes = 0;
    for (const QImage& img : FImages)
        bytes += img.sizeInBytes();
    return bytes;
}

void THTMLDocument::SetStyleSheet(const QUrl& url, const QByteArray& css)
{
    FSheets.insert(url.toString(), css);
}

QRect THTMLDocument::ControlRect(int index) const
{
    if (!FDoc || FRenderedWidth < 0 || index < 0 || size_t(index) >= FControlElements.size())
        return {};
    const element::ptr el = FControlElements[size_t(index)].lock();
    if (!el)
        return {};
    // Not shown when it or anything around it is not (its box is then
    // stale or none).
    for (element::ptr e = el; e; e = e->parent())
        if (!e->is_visible())
            return {};
    const position p = el->get_placement();
    const QRect box(p.x - el->padding_left() - el->border_left(), p.y - el->padding_top() - el->border_top(),
                    p.width + el->padding_left() + el->padding_right() + el->border_left() + el->border_right(),
                    p.height + el->padding_top() + el->padding_bottom() + el->border_top() + el->border_bottom());
    return box.width() > 0 && box.height() > 0 ? box : QRect();
}

void THTMLDocument::SetChecked(int index, bool on)
{
    if (index < 0 || index >= FControls.size())
        return;
    TFormControl& c = FControls[index];
    c.Checked = on;
    if (!on || c.Kind != TFormControlKind::Radio || c.Name.isEmpty())
        return;
    for (qsizetype i = 0; i < FControls.size(); ++i) {
        TFormControl& other = FControls[i];
        if (i != index && other.Kind == TFormControlKind::Radio && other.Form == c.Form && other.Name == c.Name)
            other.Checked = false;
    }
}

void THTMLDocument::ResetForm(int form)
{
    for (TFormControl& c : FControls)
        if (c.Form == form && form >= 0)
            c.Reset();
}

TFormSubmission THTMLDocument::Submit(int index) const
{
    TFormSubmission s;
    if (index < 0 || index >= FControls.size() || FControls.at(index).Form < 0) {
        s.Error = TFormSubmission::NoForm;
        return s;
    }
    const int formIndex = FControls.at(index).Form;
    const THTMLForm& form = FForms.at(formIndex);
    int submitter = -1;
    if (FControls.at(index).Submits()) {
        submitter = index;
    } else {
        // Enter in a field presses the form's default button, its first
        // submit button; when that is disabled nothing happens. A form
        // without one goes only when it has at most one text field: a login
        // form run by a script would otherwise send its password in the
        // address.
        int first = -1;
        int fields = 0;
        for (qsizetype i = 0; i < FControls.size(); ++i) {
            const TFormControl& c = FControls.at(i);
            if (c.Form != formIndex)
                continue;
            if (first < 0 && c.Submits())
                first = int(i);
            if (c.Kind == TFormControlKind::Text || c.Kind == TFormControlKind::Password)
                ++fields;
        }
        if (first >= 0 ? FControls.at(first).Disabled : fields > 1) {
            s.Error = TFormSubmission::NoDefault;
            return s;
        }
        submitter = first;
    }
    s.Charset = FormCharset(form.AcceptCharset, FCharset);
    const QByteArray data = EncodeFormData(FormDataSet(FControls, formIndex, submitter, s.Charset), s.Charset);
    if (data.size() > kMaxFormDataBytes) {
        s.Error = TFormSubmission::TooLarge;
        return s;
    }
    // No action: the page itself (not its base).
    QUrl action = form.Action.isEmpty() ? FUrl : FContainer.ResolveLink(form.Action);
    if (!action.isValid()) {
        s.Error = TFormSubmission::BadAction;
        return s;
    }
    s.Post = form.Post;
    s.Target = form.Target.isEmpty() ? FContainer.BaseTarget : form.Target;
    if (s.Post) {
        s.Body = data;
    } else {
        action.setQuery(QString::fromLatin1(data), QUrl::StrictMode);
    }
    s.Url = action;
    s.Valid = true;
    return s;
}
