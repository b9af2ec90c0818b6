/*
 * Keeps an ordered list of bookmarks in memory and moves it to and from a tab-separated UTF-8 file
 * and bookmark HTML. Load, ImportHtml and callers all add entries through Add, so CleanUrl,
 * CleanTitle, the duplicate test and the entry limit apply to each. Save writes the whole list
 * through QSaveFile; Remove, Rename and Move change only memory and need a Save afterwards to
 * last. Import scans the HTML with two bounded regular expressions and decodes a few character
 * references before the checks.
 */
#include "ui/web/bookmarks.h"

#include "config/appdir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

namespace {
// Each <A ...>title</A> with bounded parts; longer ones are skipped.
const QRegularExpression& anchorPattern()
{
    // Attributes take up to 8192 characters without < or >, and the title up to 2048 without <; a
    // title holding markup such as <b> does not match, so that anchor is skipped.
    static const QRegularExpression re(QStringLiteral("<a\\s([^<>]{0,8192})>([^<]{0,2048})</a\\s*>"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& hrefPattern()
{
    // "href" must start the attribute text or follow whitespace, so "data-href=" is not taken;
    // groups 1, 2 and 3 hold a double-quoted, single-quoted or bare value.
    static const QRegularExpression re(
        QStringLiteral("(?:^|\\s)href\\s*=\\s*(?:\"([^\"]{0,4096})\"|'([^']{0,4096})'|([^\\s\"'>]{1,4096}))"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

// The character references of bookmark files: named basics and numbers.
QString decodeEntities(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|amp|lt|gt|quot|apos);"));
    QString out;
    qsizetype last = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Text between matches is copied unchanged, so a reference outside the list, such as
        // &nbsp;, stays as written.
        out += QStringView(text).mid(last, m.capturedStart() - last);
        const QString name = m.captured(1);
        if (name == QLatin1String("amp"))
            out += u'&';
        else if (name == QLatin1String("lt"))
            out += u'<';
        else if (name == QLatin1String("gt"))
            out += u'>';
        else if (name == QLatin1String("quot"))
            out += u'"';
        else if (name == QLatin1String("apos"))
            out += u'\'';
        else {
            bool ok = false;
            // "#x41" reads as 0x41 and "#65" as 65, both giving 'A'; zero, values past 0x10FFFF
            // and surrogates such as &#xD800; are dropped without output.
            const uint code = name.startsWith(QLatin1String("#x"), Qt::CaseInsensitive) ? name.mid(2).toUInt(&ok, 16)
                                                                                        : name.mid(1).toUInt(&ok, 10);
            if (ok && code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF))
                out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
        }
        last = m.capturedEnd();
    }
    out += QStringView(text).mid(last);
    return out;
}
} // namespace

TBookmarks::TBookmarks(const QString& path) : FPath(path) {}

QString TBookmarks::DefaultPath()
{
    return AppDir() + QStringLiteral("db/bookmarks.txt");
}

QString TBookmarks::CleanUrl(const QString& url)
{
    const QString text = url.trimmed();
    if (text.isEmpty() || text.size() > kMaxUrl)
        return QString();
    // Control characters make the whole address unacceptable rather than being stripped.
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QString();
    const QUrl u(text, QUrl::StrictMode);
    if (!u.isValid())
        return QString();
    const QString scheme = u.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        if (u.host().isEmpty())
            return QString();
    } else if (scheme != QLatin1String("file")) {
        return QString();
    }
    // The fully encoded form is both stored and used for the duplicate test; the length is checked
    // again because encoding grows text, for example "é" becomes "%C3%A9".
    const QString clean = u.toString(QUrl::FullyEncoded);
    return clean.size() > kMaxUrl ? QString() : clean;
}

QString TBookmarks::CleanTitle(const QString& title)
{
    QString out;
    for (const QChar c : title) {
        // Tabs, newlines and format characters such as bidi controls become spaces, so a title can
        // never hold the file's tab separator; simplified() then collapses runs and trims.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Format)
            out += u' ';
        else
            out += c;
    }
    out = out.simplified();
    if (out.size() > kMaxTitle)
        out = out.left(kMaxTitle);
    return out;
}

bool TBookmarks::Load()
{
    FItems.clear();
    QFile f(FPath);
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // A list of kMaxEntries lines never comes near this.
    const QByteArray data = f.read(4 * 1024 * 1024);
    for (const QByteArray& raw : data.split('\n')) {
        // Dropping \r lets files with CRLF line ends load.
        const QString line = QString::fromUtf8(raw).remove(u'\r');
        // Everything after the first tab is the address; lines without a tab are skipped, and each
        // kept line still passes all of Add's checks.
        const qsizetype tab = line.indexOf(u'\t');
        if (tab < 0)
            continue;
        Add(line.left(tab), line.mid(tab + 1));
    }
    return true;
}

bool TBookmarks::Save() const
{
    QDir().mkpath(QFileInfo(FPath).absolutePath());
    QSaveFile f(FPath);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    QByteArray out;
    for (const TBookmark& b : FItems)
        out += b.title.toUtf8() + '\t' + b.url.toUtf8() + '\n';
    // On a short write the file is not committed, and QSaveFile discards the temporary file, so
    // the old list remains on disk.
    if (f.write(out) != out.size())
        return false;
    return f.commit();
}

bool TBookmarks::Add(const QString& title, const QString& url)
{
    const QString u = CleanUrl(url);
    if (u.isEmpty() || FItems.size() >= kMaxEntries)
        return false;
    for (const TBookmark& b : FItems)
        if (b.url == u)
            return false;
    QString t = CleanTitle(title);
    // With no usable title, the readable form of the address is used instead.
    if (t.isEmpty())
        t = CleanTitle(QUrl(u).toDisplayString());
    FItems.append({t, u});
    return true;
}

void TBookmarks::Remove(int index)
{
    if (index >= 0 && index < FItems.size())
        FItems.removeAt(index);
}

void TBookmarks::Rename(int index, const QString& title)
{
    const QString t = CleanTitle(title);
    if (index >= 0 && index < FItems.size() && !t.isEmpty())
        FItems[index].title = t;
}

void TBookmarks::Move(int index, int delta)
{
    const int to = index + delta;
    // Out-of-range moves are ignored; index 0 with delta -1 gives to = -1 and changes nothing.
    if (index >= 0 && index < FItems.size() && to >= 0 && to < FItems.size())
        FItems.move(index, to);
}

QByteArray TBookmarks::ExportHtml() const
{
    QString out = QStringLiteral("<!DOCTYPE NETSCAPE-Bookmark-file-1>\n"
                                 "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n"
                                 "<TITLE>Bookmarks</TITLE>\n<H1>Bookmarks</H1>\n<DL><p>\n");
    for (const TBookmark& b : FItems)
        out += QStringLiteral("    <DT><A HREF=\"%1\">%2</A>\n").arg(b.url.toHtmlEscaped(), b.title.toHtmlEscaped());
    out += QStringLiteral("</DL><p>\n");
    return out.toUtf8();
}

int TBookmarks::ImportHtml(const QByteArray& html)
{
    if (html.size() > kMaxImportBytes)
        return 0;
    const QString text = QString::fromUtf8(html);
    int added = 0;
    auto it = anchorPattern().globalMatch(text);
    // Matching stops once the list is full, so the rest of a large file is not scanned.
    while (it.hasNext() && FItems.size() < kMaxEntries) {
        const QRegularExpressionMatch m = it.next();
        const QRegularExpressionMatch h = hrefPattern().match(m.captured(1));
        if (!h.hasMatch())
            continue;
        // The first non-empty group wins; an empty href="" leaves href empty, which Add rejects.
        QString href = h.captured(1);
        if (href.isEmpty())
            href = h.captured(2);
        if (href.isEmpty())
            href = h.captured(3);
        // References are decoded before Add, so "&amp;" in an address is checked and stored as
        // "&"; only accepted entries are counted.
        if (Add(decodeEntities(m.captured(2)), decodeEntities(href)))
            ++added;
    }
    return added;
}
