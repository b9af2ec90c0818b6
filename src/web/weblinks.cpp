/*
 * Decides what a clicked web link asks of the program, and what a local file link may do.
 * ClassifyLink runs an ordered chain of checks where the first match wins: ParseActionLink, then
 * the path from pathOf, the target, the scheme from scheme(), and localFilePath for file: links.
 * The caller then passes TLinkDecision::path to FileLinkPolicy. PrintableActionName and
 * DesktopMailUrl prepare an action name for display and a mailto: link for the desktop; the
 * helpers share no state.
 */
#include "web/weblinks.h"

#include "web/urlconnection.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace {
// Searched for anywhere in the URL and in any case, so it may sit in the path, the query or the
// fragment.
const QLatin1String kActionMarker("ExecTALVOAction");

// Decodes percent escapes exactly once: "%2541" becomes "%41", not "A", so a doubly encoded text
// keeps one layer.
QString decodeOnce(const QString& s)
{
    return QUrl::fromPercentEncoding(s.toUtf8());
}

// The scheme before the first ':' in lower case, when it looks like one.
QString scheme(const QString& url)
{
    // No colon, or a colon at index 0, gives no scheme. So does any character before it other than
    // an ASCII letter, digit, "+", "-" or ".": "mailto:x" yields "mailto", while "a b:c" yields an
    // empty string.
    const int colon = url.indexOf(u':');
    if (colon <= 0)
        return QString();
    const QString s = url.left(colon);
    for (QChar c : s)
        if (!(c.isLetterOrNumber() || c == u'+' || c == u'-' || c == u'.') || c.unicode() > 0x7f)
            return QString();
    return s.toLower();
}

// The path of a URL without query and fragment.
QString pathOf(const QString& url)
{
    QString s = url;
    const int cut = s.indexOf(QRegularExpression(QStringLiteral("[?#]")));
    if (cut >= 0)
        s.truncate(cut);
    const int hostStart = s.indexOf(QLatin1String("://"));
    if (hostStart < 0)
        return s;
    const int pathStart = s.indexOf(u'/', hostStart + 3);
    return pathStart < 0 ? QString() : s.mid(pathStart);
}

bool endsWithAny(const QString& s, std::initializer_list<const char*> exts)
{
    for (const char* e : exts)
        if (s.endsWith(QLatin1String(e), Qt::CaseInsensitive))
            return true;
    return false;
}

// The local file a file: link names. The path is decoded first: a file
// whose name has blanks (file:///x/My%20Song.wav) is found whole. Only where
// that file does not exist are parameters split off, at a blank or "?" (the
// longest part before a blank that names a file, else the part before the
// first): they are dropped, nothing is ever run with them.
QString localFilePath(const QString& url)
{
    static const QRegularExpression queryOrFragment(QStringLiteral("[?#]"));
    static const QRegularExpression parameters(QStringLiteral("[ ?#]"));
    QString whole = url;
    int cut = whole.indexOf(queryOrFragment);
    if (cut >= 0)
        whole.truncate(cut);
    const QString path = TFileConnection::LocalPath(whole);
    if (path.isEmpty() || QFileInfo::exists(path))
        return path;
    // Walks the blanks from the right: for "/x/My Song.wav -v" the first try is "/x/My Song.wav".
    // The blank > 0 condition keeps a leading blank from yielding an empty path.
    for (int blank = path.lastIndexOf(u' '); blank > 0; blank = path.lastIndexOf(u' ', blank - 1))
        if (QFileInfo::exists(path.left(blank)))
            return path.left(blank);
    // When no prefix names an existing file, the raw link is cut at its first blank, "?" or "#"
    // before conversion. The result may then name a missing file, which FileLinkPolicy reports as
    // Missing.
    QString file = url;
    cut = file.indexOf(parameters);
    if (cut >= 0)
        file.truncate(cut);
    return TFileConnection::LocalPath(file);
}

QString withoutFragment(const QString& url)
{
    const int hash = url.indexOf(u'#');
    return hash < 0 ? url : url.left(hash);
}
} // namespace

bool ParseActionLink(const QString& url, QString* name, QString* param)
{
    const int at = url.indexOf(kActionMarker, 0, Qt::CaseInsensitive);
    if (at < 0)
        return false;
    // The "=" is looked for only after the marker. Without one, the action text and the name are
    // empty, yet the link still counts as an action.
    const int eq = url.indexOf(u'=', at + kActionMarker.size());
    const QString text = eq < 0 ? QString() : url.mid(eq + 1);
    // NAME?PARAMETER. An engine may drop the empty query of
    // "autochat?#lobby"; then a "#" starts the parameter and stays in it
    // (room names begin with it).
    int q = text.indexOf(u'?');
    // rest is where the parameter begins: one past a "?", but at the "#" itself when there is no
    // "?". With neither, q stays -1 and the whole text is the name.
    int rest = q + 1;
    if (q < 0) {
        q = text.indexOf(u'#');
        rest = q;
    }
    const QString n = decodeOnce(q < 0 ? text : text.left(q)).trimmed().toUpper();
    QString p = q < 0 ? QString() : decodeOnce(text.mid(rest));
    if (n == QLatin1String("AUTOCHAT"))
        p = p.toUpper();
    if (name)
        *name = n;
    if (param)
        *param = p;
    return true;
}

TLinkDecision ClassifyLink(const QString& url, const QString& target, const QString& currentUrl)
{
    TLinkDecision d;
    d.url = url;
    // Action links are tested first, so an action URL whose path ends in a package extension is
    // still an action.
    if (ParseActionLink(url, &d.action, &d.param)) {
        d.kind = TLinkKind::Action;
        return d;
    }
    // The import names a package after the URL's path: a host, query or
    // fragment that merely contains an extension names no package.
    const QString path = pathOf(url);
    if (path.endsWith(QLatin1String(".tsa"), Qt::CaseInsensitive)) {
        d.kind = TLinkKind::Skin;
        return d;
    }
    if (path.endsWith(QLatin1String(".tma"), Qt::CaseInsensitive)) {
        d.kind = TLinkKind::Module;
        return d;
    }
    if (path.endsWith(QLatin1String(".taa"), Qt::CaseInsensitive)) {
        d.kind = TLinkKind::Avatar;
        return d;
    }
    // The target is read only after the package checks, so a package link with target _blank is
    // still imported.
    const QString t = target.trimmed();
    if (t.compare(QLatin1String("_blank"), Qt::CaseInsensitive) == 0) {
        d.kind = TLinkKind::ShellBlank;
        return d;
    }
    if (t.compare(QLatin1String("_talvo"), Qt::CaseInsensitive) == 0) {
        d.kind = TLinkKind::TalvoWindow;
        return d;
    }
    if (t.compare(QLatin1String("_talvolite"), Qt::CaseInsensitive) == 0) {
        d.kind = TLinkKind::TalvoLite;
        return d;
    }
    const QString proto = scheme(url);
    if (proto == QLatin1String("mailto")) {
        d.kind = TLinkKind::Mail;
        return d;
    }
    // Only http and https count here; an ftp link ending in .zip falls through to Navigate.
    if ((proto == QLatin1String("http") || proto == QLatin1String("https")) &&
        endsWithAny(pathOf(url), {".zip", ".exe"})) {
        d.kind = TLinkKind::FileDownload;
        return d;
    }
    if (proto == QLatin1String("file")) {
        d.kind = TLinkKind::LocalFile;
        d.path = localFilePath(url);
        return d;
    }
    if (url.startsWith(u'#') ||
        (!currentUrl.isEmpty() && url.contains(u'#') && withoutFragment(url) == withoutFragment(currentUrl))) {
        d.kind = TLinkKind::Fragment;
        d.param = decodeOnce(url.mid(url.indexOf(u'#') + 1));
        return d;
    }
    d.kind = TLinkKind::Navigate;
    return d;
}

TFileLinkPolicy FileLinkPolicy(const QString& path)
{
    // Only absolute paths are judged; a relative path or an empty string counts as Missing.
    if (path.isEmpty() || !path.startsWith(u'/'))
        return TFileLinkPolicy::Missing;
    // A link (symbolic) is judged by what it leads to, not by its own name.
    const QString real = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath is empty when the file, or a symbolic link's destination, does not exist,
    // so dangling links are Missing.
    if (real.isEmpty())
        return TFileLinkPolicy::Missing;
    const QFileInfo fi(real);
    if (!fi.exists())
        return TFileLinkPolicy::Missing;
    if (fi.isDir())
        return TFileLinkPolicy::Ask;
    const QString name = fi.fileName();
    // The name lists are matched in any case and consulted first. The executable bit and then the
    // content type are checked only when no list matches.
    if (endsWithAny(name,
                    {".exe",         ".com",  ".bat",     ".cmd",  ".sh",      ".bash",   ".csh",      ".zsh",
                     ".py",          ".pl",   ".rb",      ".php",  ".run",     ".bin",    ".appimage", ".jar",
                     ".tpi",         ".so",   ".desktop", ".msi",  ".ps1",     ".vbs",    ".js",       ".scr",
                     ".pif",         ".lnk",  ".deb",     ".rpm",  ".command", ".x86_64", ".jnlp",     ".flatpakref",
                     ".flatpakrepo", ".snap", ".ksh",     ".fish", ".lua",     ".tcl"}))
        return TFileLinkPolicy::Refuse;
    if (endsWithAny(name, {".wav"}))
        return TFileLinkPolicy::Play;
    if (endsWithAny(name, {".html", ".htm", ".txt", ".gif", ".jpg", ".jpeg", ".png", ".bmp"}))
        return TFileLinkPolicy::Show;
    if (fi.isExecutable())
        return TFileLinkPolicy::Refuse;
    // inherits also matches subtypes of each listed type, so a type derived from one of them is
    // refused too.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(fi);
    for (const char* kind :
         {"application/x-executable", "application/x-sharedlib", "application/x-pie-executable",
          "application/x-shellscript", "application/x-desktop", "application/x-msdownload",
          "application/x-ms-dos-executable", "application/x-java-archive", "application/x-perl", "text/x-python",
          "text/x-python3", "application/x-ruby", "application/x-php", "application/x-executable-script"})
        if (mime.inherits(QLatin1String(kind)))
            return TFileLinkPolicy::Refuse;
    return TFileLinkPolicy::Ask;
}

QString PrintableActionName(const QString& name)
{
    QString out;
    for (QChar c : name) {
        // The limit counts kept characters only; dropped ones do not use it up.
        if (out.size() >= 64)
            break;
        const auto cat = c.category();
        // Both halves of a surrogate pair are skipped, so characters outside the Basic
        // Multilingual Plane vanish whole.
        if (cat == QChar::Other_Control || cat == QChar::Other_Format || c.isSurrogate())
            continue;
        out += c;
    }
    return out;
}

QUrl DesktopMailUrl(const QString& link)
{
    QUrl url(link.trimmed());
    if (!url.isValid() || url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) != 0)
        return QUrl();
    const QUrlQuery in(url);
    QUrlQuery out;
    // Keys are decoded and lower-cased only for comparison and written back lower-cased; values
    // pass on still fully encoded. For example, "?Subject=Hi&attach=x" becomes "?subject=Hi".
    for (const auto& [key, value] : in.queryItems(QUrl::FullyEncoded)) {
        const QString name = decodeOnce(key).trimmed().toLower();
        if (name == QLatin1String("subject") || name == QLatin1String("body") || name == QLatin1String("cc") ||
            name == QLatin1String("bcc"))
            out.addQueryItem(name, value);
    }
    // With no kept field the query is removed rather than left as a bare "?".
    url.setQuery(out.isEmpty() ? QString() : out.query(QUrl::FullyEncoded));
    url.setFragment(QString());
    return url;
}
