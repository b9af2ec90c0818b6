#include "htmlview/htmlforms.h"

#include "config/codec.h"

#include <litehtml/litehtml.h>

#include <QHash>
#include <QRegularExpression>
#include <QSize>
#include <QStringDecoder>
#include <QStringEncoder>
#include <vector>

using namespace litehtml;

namespace {
QString attr(const element& el, const char* name)
{
    const char* v = el.get_attr(name);
    return v ? QString::fromUtf8(v).left(kMaxFormText) : QString();
}

bool hasAttr(const element& el, const char* name)
{
    return el.get_attr(name) != nullptr;
}

QString textOf(const element::ptr& el)
{
    tstring t;
    el->get_text(t);
    return QString::fromUtf8(t.c_str()).left(kMaxFormText);
}

TFormControlKind inputKind(const QString& type)
{
    static const QHash<QString, TFormControlKind> kinds = {
        {QStringLiteral("password"), TFormControlKind::Password}, {QStringLiteral("hidden"), TFormControlKind::Hidden},
        {QStringLiteral("checkbox"), TFormControlKind::Checkbox}, {QStringLiteral("radio"), TFormControlKind::Radio},
        {QStringLiteral("submit"), TFormControlKind::Submit},     {QStringLiteral("reset"), TFormControlKind::Reset},
        {QStringLiteral("button"), TFormControlKind::Button},     {QStringLiteral("image"), TFormControlKind::Image},
        {QStringLiteral("file"), TFormControlKind::File},
    };
    return kinds.value(type.trimmed().toLower(), TFormControlKind::Text);
}

// The element the container makes for a form control: no children of its
// own in the layout (a select's options, a text area's text and a button's
// caption are kept as data), and a box of the control's size unless the
// page gives one.
class THTMLControlElement : public html_tag {
public:
    THTMLControlElement(const std::shared_ptr<document>& doc, TFormControlKind kind) : html_tag(doc), Kind(kind) {}

    bool appendChild(const element::ptr& el) override
    {
        if (!el)
            return false;
        if (Kind == TFormControlKind::Select) {
            addOptions(el, false, 0);
        } else if (Kind == TFormControlKind::TextArea || Kind == TFormControlKind::Button ||
                   Kind == TFormControlKind::Submit || Kind == TFormControlKind::Reset) {
            if (Text.size() < kMaxFormText)
                Text += textOf(el);
        }
        // Nothing inside a control is laid out or drawn.
        return true;
    }

    void parse_styles(bool is_reparse) override
    {
        html_tag::parse_styles(is_reparse);
        if (Kind == TFormControlKind::Hidden) {
            m_display = display_none;
            return;
        }
        const QSize size = defaultSize();
        if (m_css_width.is_predefined())
            m_css_width.set_value(float(size.width()), css_units_px);
        if (m_css_height.is_predefined())
            m_css_height.set_value(float(size.height()), css_units_px);
    }

    TFormControlKind Kind;
    QString Text;
    QList<TFormOption> Options;

private:
    void addOptions(const element::ptr& el, bool disabled, int depth)
    {
        const char* tag = el->get_tagName();
        const QString t = QString::fromUtf8(tag ? tag : "").toLower();
        if (t == QLatin1String("option")) {
            TFormOption o;
            const QString text = textOf(el).simplified();
            o.Label = hasAttr(*el, "label") ? attr(*el, "label") : text;
            o.Value = hasAttr(*el, "value") ? attr(*el, "value") : text;
            o.DefaultSelected = hasAttr(*el, "selected");
            o.Disabled = disabled || hasAttr(*el, "disabled");
            Options << o;
        } else if (t == QLatin1String("optgroup") && depth == 0) {
            for (size_t i = 0; i < el->get_children_count(); ++i)
                if (const element::ptr child = el->get_child(int(i)))
                    addOptions(child, disabled || hasAttr(*el, "disabled"), depth + 1);
        }
    }

    int textWidth(const QString& text) const
    {
        const std::string utf8 = text.toStdString();
        return get_document()->container()->text_width(utf8.c_str(), m_font);
    }

    QSize defaultSize() const
    {
        const int line = qMax(1, m_font_metrics.height);
        const int digit = qMax(1, textWidth(QStringLiteral("0")));
        const auto number = [this](const char* name, int def, int most) {
            bool ok = false;
            const int n = attr(*this, name).trimmed().toInt(&ok);
            return ok && n > 0 ? qMin(n, most) : def;
        };
        switch (Kind) {
        case TFormControlKind::Checkbox:
        case TFormControlKind::Radio:
            return QSize(line, line);
        case TFormControlKind::Submit:
        case TFormControlKind::Reset:
        case TFormControlKind::Button:
        case TFormControlKind::Image:
            return QSize(qMin(600, textWidth(Label()) + 2 * digit + 8), line + 8);
        case TFormControlKind::File:
            return QSize(qMin(600, textWidth(Label()) + 2 * digit + 8), line + 8);
        case TFormControlKind::Select: {
            // The widest of the first options decides (a long list is not
            // measured to its end).
            int widest = 4 * digit;
            for (qsizetype i = 0; i < Options.size() && i < 200; ++i)
                widest = qMax(widest, textWidth(Options.at(i).Label.left(200)));
            const int rows = number("size", hasAttr(*this, "multiple") ? 4 : 1, 100);
            if (rows <= 1)
                return QSize(qMin(600, widest) + 3 * digit + 12, line + 8);
            return QSize(qMin(600, widest) + 3 * digit + 12, rows * (line + 2) + 6);
        }
        case TFormControlKind::TextArea:
            return QSize(number("cols", 20, 300) * digit + 3 * digit + 8, number("rows", 2, 200) * line + 8);
        default:
            return QSize(number("size", 20, 300) * digit + 8, line + 8);
        }
    }

public:
    // A button's caption as the page gives it.
    QString Label() const
    {
        switch (Kind) {
        case TFormControlKind::Submit:
        case TFormControlKind::Reset:
        case TFormControlKind::Button: {
            // A button element's caption is its content; an input's its value.
            if (QString::fromUtf8(get_tagName()).compare(QLatin1String("button"), Qt::CaseInsensitive) == 0)
                return Text.simplified();
            if (hasAttr(*this, "value"))
                return attr(*this, "value");
            return Kind == TFormControlKind::Reset ? QStringLiteral("Reset") : QStringLiteral("Submit");
        }
        case TFormControlKind::Image: {
            const QString alt = attr(*this, "alt").simplified();
            return alt.isEmpty() ? QStringLiteral("Submit") : alt;
        }
        case TFormControlKind::File:
            return QStringLiteral("Browse...");
        default:
            return QString();
        }
    }
};

bool isUtf8(const QString& charset)
{
    return charset == QLatin1String("utf-8") || charset == QLatin1String("utf8");
}

// Pages that say Latin-1 or ASCII mean Windows-1252, as browsers read them.
bool isWindows1252(const QString& charset)
{
    return charset == QLatin1String("windows-1252") || charset == QLatin1String("cp1252") ||
           charset == QLatin1String("iso-8859-1") || charset == QLatin1String("latin1") ||
           charset == QLatin1String("us-ascii") || charset == QLatin1String("ascii");
}

// The wide Unicode forms (UTF-16, UTF-32, UCS-2/4 and their byte orders):
// HTML sends a form as UTF-8 then. Other names with such digits
// (iso-8859-16) are charsets of their own.
bool isWideUnicode(const QString& charset)
{
    QString n = charset;
    n.remove(u'-');
    n.remove(u'_');
    for (const char* wide : {"utf16", "utf32", "ucs2", "ucs4", "iso10646ucs2", "iso10646ucs4"})
        if (n.startsWith(QLatin1String(wide)))
            return true;
    return n == QLatin1String("unicode") || n == QLatin1String("csunicode") || n.startsWith(QLatin1String("unicodef"));
}

bool encodable(const QString& charset)
{
    if (charset.isEmpty() || isWideUnicode(charset))
        return false;
    if (isUtf8(charset) || isWindows1252(charset))
        return true;
    return QStringEncoder(charset.toLatin1().constData()).isValid();
}

// One character the charset lacks, as HTML sends it.
QByteArray characterReference(char32_t c)
{
    return "&#" + QByteArray::number(quint32(c)) + ';';
}

QByteArray encodeText(const QString& text, const QString& charset)
{
    if (isUtf8(charset))
        return text.toUtf8();
    QByteArray out;
    out.reserve(text.size());
    const QList<uint> codes = text.toUcs4();
    if (isWindows1252(charset)) {
        for (const uint c : codes) {
            const int b = c <= 0xFFFF ? UnicodeToAnsi(char16_t(c)) : -1;
            if (b >= 0)
                out += char(b);
            else
                out += characterReference(c);
        }
        return out;
    }
    // Another charset: a character that does not come back the same is one
    // it lacks.
    QStringEncoder enc(charset.toLatin1().constData(), QStringConverter::Flag::Stateless);
    QStringDecoder dec(charset.toLatin1().constData(), QStringConverter::Flag::Stateless);
    for (const uint c : codes) {
        const QString one = QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
        const QByteArray bytes = enc.encode(one);
        const QString back = dec.decode(bytes);
        if (!bytes.isEmpty() && back == one)
            out += bytes;
        else
            out += characterReference(c);
    }
    return out;
}

QString crlf(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    text.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    return text;
}

void percentEncode(const QByteArray& bytes, QByteArray& out)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '*' || b == '-' ||
            b == '.' || b == '_') {
            out += char(b);
        } else if (b == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
}

QString tagOf(const element::ptr& el)
{
    const char* tag = el->get_tagName();
    return QString::fromUtf8(tag ? tag : "").toLower();
}
} // namespace

void TFormControl::Reset()
{
    Value = DefaultValue;
    Checked = DefaultChecked;
    Selected = QList<bool>(Options.size(), false);
    if (Multiple || Rows > 1) {
        for (qsizetype i = 0; i < Options.size(); ++i)
            Selected[i] = Options.at(i).DefaultSelected;
        return;
    }
    // A drop-down list shows one: the last the page marks, else the first
    // that may be chosen.
    qsizetype pick = -1;
    for (qsizetype i = 0; i < Options.size(); ++i)
        if (Options.at(i).DefaultSelected)
            pick = i;
    for (qsizetype i = 0; pick < 0 && i < Options.size(); ++i)
        if (!Options.at(i).Disabled)
            pick = i;
    if (pick >= 0)
        Selected[pick] = true;
}

QByteArray EncodeFormData(const QList<QPair<QString, QString>>& pairs, const QString& charset)
{
    QByteArray out;
    for (const auto& [name, value] : pairs) {
        if (!out.isEmpty())
            out += '&';
        percentEncode(encodeText(crlf(name), charset), out);
        out += '=';
        percentEncode(encodeText(crlf(value), charset), out);
        // Far past the limit already: the rest is not encoded at all.
        if (out.size() > kMaxFormDataBytes)
            break;
    }
    return out;
}

QString FormCharset(const QString& acceptCharset, const QString& pageCharset)
{
    for (const QString& label :
         acceptCharset.toLower().split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts))
        if (encodable(label))
            return isWindows1252(label) ? QStringLiteral("windows-1252") : label;
    const QString page = pageCharset.toLower();
    if (encodable(page))
        return isWindows1252(page) ? QStringLiteral("windows-1252") : page;
    return QStringLiteral("utf-8");
}

std::shared_ptr<element> CreateFormElement(const char* tag, const char* type, const std::shared_ptr<document>& doc)
{
    const QString t = QString::fromUtf8(tag ? tag : "").toLower();
    TFormControlKind kind;
    if (t == QLatin1String("input"))
        kind = inputKind(QString::fromUtf8(type ? type : ""));
    else if (t == QLatin1String("select"))
        kind = TFormControlKind::Select;
    else if (t == QLatin1String("textarea"))
        kind = TFormControlKind::TextArea;
    else if (t == QLatin1String("button")) {
        const QString bt = QString::fromUtf8(type ? type : "").trimmed().toLower();
        kind = bt == QLatin1String("reset")    ? TFormControlKind::Reset
               : bt == QLatin1String("button") ? TFormControlKind::Button
                                               : TFormControlKind::Submit;
    } else
        return nullptr;
    auto el = std::make_shared<THTMLControlElement>(doc, kind);
    el->set_tagName(t.toUtf8().constData());
    return el;
}

void CollectForms(const std::shared_ptr<element>& root, QList<THTMLForm>* forms, QList<TFormControl>* controls,
                  std::vector<std::weak_ptr<element>>* elements)
{
    forms->clear();
    controls->clear();
    elements->clear();
    if (!root)
        return;
    QHash<const element*, int> formOf;
    QHash<QString, int> formById;
    // In tree order, by hand: pages nest deep.
    std::vector<std::pair<element::ptr, int>> todo{{root, -1}};
    while (!todo.empty()) {
        auto [el, form] = todo.back();
        todo.pop_back();
        if (tagOf(el) == QLatin1String("form") && form < 0) {
            THTMLForm f;
            f.Action = attr(*el, "action").trimmed();
            f.Post = attr(*el, "method").trimmed().compare(QLatin1String("post"), Qt::CaseInsensitive) == 0;
            f.Target = attr(*el, "target").trimmed();
            f.AcceptCharset = attr(*el, "accept-charset");
            form = int(forms->size());
            forms->append(f);
            const QString id = attr(*el, "id");
            if (!id.isEmpty() && !formById.contains(id))
                formById.insert(id, form);
        }
        if (auto* c = dynamic_cast<THTMLControlElement*>(el.get())) {
            TFormControl control;
            control.Kind = c->Kind;
            control.Name = attr(*c, "name");
            control.Id = attr(*c, "id");
            control.Form = form;
            control.Label = c->Label();
            control.HasValue = hasAttr(*c, "value");
            control.DefaultValue = c->Kind == TFormControlKind::TextArea ? c->Text : attr(*c, "value");
            // A text area drops the line break right after its start tag.
            if (c->Kind == TFormControlKind::TextArea && control.DefaultValue.startsWith(u'\n'))
                control.DefaultValue.remove(0, 1);
            if (c->Kind == TFormControlKind::Text || c->Kind == TFormControlKind::Password)
                control.DefaultValue.remove(u'\r').remove(u'\n');
            control.DefaultChecked = hasAttr(*c, "checked");
            control.Disabled = hasAttr(*c, "disabled");
            control.ReadOnly = hasAttr(*c, "readonly");
            bool ok = false;
            const int max = attr(*c, "maxlength").trimmed().toInt(&ok);
            control.MaxLength = ok && max >= 0 ? max : -1;
            control.Multiple = hasAttr(*c, "multiple");
            const int rows = attr(*c, c->Kind == TFormControlKind::TextArea ? "rows" : "size").trimmed().toInt(&ok);
            const int defaultRows = c->Kind == TFormControlKind::TextArea ? 2 : control.Multiple ? 4 : 1;
            control.Rows = ok && rows > 0 ? qMin(rows, 200) : defaultRows;
            control.Options = c->Options;
            control.Reset();
            controls->append(control);
            elements->push_back(el);
            formOf.insert(c, int(controls->size()) - 1);
            continue;
        }
        for (size_t i = el->get_children_count(); i-- > 0;)
            if (element::ptr child = el->get_child(int(i)))
                todo.emplace_back(child, form);
    }
    // A control may name its form (form="id") from anywhere on the page.
    for (qsizetype i = 0; i < controls->size(); ++i) {
        const element::ptr el = (*elements)[size_t(i)].lock();
        const QString named = el ? attr(*el, "form") : QString();
        if (!named.isEmpty())
            (*controls)[i].Form = formById.value(named, -1);
    }
}

QList<QPair<QString, QString>> FormDataSet(const QList<TFormControl>& controls, int form, int submitter,
                                           const QString& charset)
{
    QList<QPair<QString, QString>> set;
    for (qsizetype i = 0; i < controls.size(); ++i) {
        const TFormControl& c = controls.at(i);
        if (c.Form != form || c.Disabled)
            continue;
        if (c.IsButton() && i != submitter)
            continue;
        if (c.Kind == TFormControlKind::Image) {
            // Where the picture was clicked: a button has no such point.
            const QString prefix = c.Name.isEmpty() ? QString() : c.Name + u'.';
            set << qMakePair(prefix + u'x', QStringLiteral("0")) << qMakePair(prefix + u'y', QStringLiteral("0"));
            continue;
        }
        if (c.Name.isEmpty())
            continue;
        switch (c.Kind) {
        case TFormControlKind::Checkbox:
        case TFormControlKind::Radio:
            if (c.Checked)
                set << qMakePair(c.Name, c.HasValue ? c.DefaultValue : QStringLiteral("on"));
            break;
        case TFormControlKind::Select:
            for (qsizetype o = 0; o < c.Options.size(); ++o)
                if (c.Selected.value(o) && !c.Options.at(o).Disabled)
                    set << qMakePair(c.Name, c.Options.at(o).Value);
            break;
        case TFormControlKind::File:
            // No file is ever chosen.
            set << qMakePair(c.Name, QString());
            break;
        case TFormControlKind::Hidden:
            if (c.Name.compare(QLatin1String("_charset_"), Qt::CaseInsensitive) == 0 && !c.HasValue)
                set << qMakePair(c.Name, charset);
            else
                set << qMakePair(c.Name, c.Value);
            break;
        case TFormControlKind::Submit:
        case TFormControlKind::Reset:
        case TFormControlKind::Button:
            set << qMakePair(c.Name, c.DefaultValue);
            break;
        default:
            set << qMakePair(c.Name, c.Value);
            break;
        }
    }
    return set;
}
