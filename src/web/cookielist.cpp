#include "web/cookielist.h"

#include "config/fileutil.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QUrl>
#include <algorithm>
#include <optional>

namespace {
bool genericEnding(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString last = name.mid(dot + 1).toLower();
    static const char* const kGeneric[] = {"com", "edu", "net", "org", "gov", "mil", "int"};
    return last.size() == 3 && std::any_of(std::begin(kGeneric), std::end(kGeneric),
                                           [&](const char* g) { return last == QLatin1String(g); });
}

// Lower-case host names and addresses as they stand in a line.
bool validDomainText(const QString& d)
{
    if (d.isEmpty() || d.size() > 255)
        return false;
    for (QChar c : d)
        if (!(c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_' || c == u':' || c == u'[' || c == u']'))
            return false;
    return true;
}

bool validSegment(const QString& s)
{
    if (s.isEmpty() || s.size() > TCookieList::kMaxSegment || !s.endsWith(u';'))
        return false;
    const qsizetype eq = s.indexOf(u'=');
    if (eq <= 0)
        return false;
    for (QChar c : s)
        if (c.unicode() < 32 || c.unicode() == 127)
            return false;
    return true;
}

QString cookieName(const QString& segment)
{
    return segment.left(segment.indexOf(u'=')).trimmed();
}

// A Secure cookie's line ends with this after its segment. Files without
// it load as before; a program that does not know it skips such lines (the
// segment no longer ends with ';') rather than sending them over http.
const QLatin1String kSecureMark(" secure");

// The segment of a line's value and whether it is for https only.
QString splitSecure(const QString& value, bool* secure)
{
    *secure = value.endsWith(kSecureMark);
    return *secure ? value.chopped(kSecureMark.size()).trimmed() : value;
}

bool domainMatches(const QString& host, const QString& domain)
{
    if (domain.startsWith(u'.'))
        return host.endsWith(domain) || host == domain.mid(1);
    return host == domain;
}

// The site a line's domain belongs to, as cookie domains are derived: the
// last two labels under a generic ending, else the last three; an address
// or a shorter name is a site of its own.
QString siteOf(QString domain)
{
    while (domain.startsWith(u'.'))
        domain.remove(0, 1);
    if (!QHostAddress(domain).isNull())
        return domain;
    const QStringList labels = domain.split(u'.');
    const int keep = genericEnding(domain) ? 2 : 3;
    return labels.size() <= keep ? domain : labels.mid(labels.size() - keep).join(u'.');
}

QString domainOfLine(const QString& line)
{
    return line.left(line.indexOf(u' '));
}
} // namespace

TCookieList::TCookieList(const QString& directory) : FDirectory(directory)
{
    QFile f(FilePath());
    if (!f.open(QIODevice::ReadOnly))
        return;
    // Oldest first: each line read is younger than the one before, so a
    // file with too many keeps its newest. Reading stops at a few times the
    // store's size, whatever the file holds.
    for (int read = 0; !f.atEnd() && read < 4 * kMaxCookies; ++read) {
        const QString line = QString::fromLatin1(f.readLine(2 * kMaxSegment)).trimmed();
        const qsizetype blank = line.indexOf(u' ');
        if (blank <= 0)
            continue;
        const QString domain = line.left(blank).toLower();
        bool secure = false;
        const QString segment = splitSecure(line.mid(blank + 1).trimmed(), &secure);
        if (validDomainText(domain) && validSegment(segment))
            insert(domain, segment, secure);
    }
}

TCookieList::~TCookieList()
{
    if (Persistent)
        Save();
}

QString TCookieList::FilePath() const
{
    return QDir(FDirectory).filePath(QStringLiteral("Cookies.txt"));
}

bool TCookieList::Save() const
{
    QStringList byAge = FLines;
    std::sort(byAge.begin(), byAge.end(),
              [this](const QString& a, const QString& b) { return FStamps.value(a) < FStamps.value(b); });
    QByteArray data;
    for (const QString& l : byAge)
        data += l.toLatin1() + "\r\n";
    return WriteFileAtomic(FilePath(), data);
}

bool TCookieList::StoreCookie(const QString& url, const QString& headerValue)
{
    const QUrl u(url);
    const QString host = u.host().toLower();
    if (host.isEmpty())
        return false;
    const QString value = headerValue.trimmed();
    const qsizetype semi = value.indexOf(u';');
    const QString segment = semi >= 0 ? value.left(semi + 1) : value + u';';
    const QString attributes = semi >= 0 ? value.mid(semi + 1) : QString();
    if (!validSegment(segment))
        return false;

    QString domain = host;
    // The attribute named domain, not the text "domain=" anywhere (a path
    // such as /domain=.example.com would widen a host's cookie to its
    // siblings).
    std::optional<QString> attribute;
    bool secure = false;
    for (const QString& a : attributes.split(u';')) {
        if (a.trimmed().compare(QLatin1String("secure"), Qt::CaseInsensitive) == 0)
            secure = true;
    }
    // Only a secure page sets a cookie for secure pages.
    if (secure && u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return false;
    for (const QString& a : attributes.split(u';')) {
        const qsizetype eq = a.indexOf(u'=');
        if (eq >= 0 && a.left(eq).trimmed().compare(QLatin1String("domain"), Qt::CaseInsensitive) == 0) {
            attribute = a.mid(eq + 1).trimmed();
            break;
        }
    }
    if (attribute) {
        QString d = *attribute;
        if (const qsizetype blank = d.indexOf(u' '); blank >= 0)
            d = d.left(blank);
        d = d.toLower();
        while (d.startsWith(u'.'))
            d = d.mid(1);
        d.prepend(u'.');
        const int dots = int(d.count(u'.'));
        const bool wideEnough = dots > 2 || (dots > 1 && genericEnding(d));
        // A host may set a cookie for its own domain only, and an address
        // has no domain at all.
        if (!wideEnough || !validDomainText(d) || !QHostAddress(host).isNull() || !domainMatches(host, d))
            return false;
        domain = d;
    }
    if (!validDomainText(domain))
        return false;
    insert(domain, segment, secure);
    return true;
}

void TCookieList::remove(qsizetype index)
{
    FStamps.remove(FLines.at(index));
    FLines.removeAt(index);
}

bool TCookieList::evictOldest(const std::function<bool(const QString& line)>& match)
{
    qsizetype oldest = -1;
    for (qsizetype i = 0; i < FLines.size(); ++i)
        if ((!match || match(FLines.at(i))) &&
            (oldest < 0 || FStamps.value(FLines.at(i)) < FStamps.value(FLines.at(oldest))))
            oldest = i;
    if (oldest < 0)
        return false;
    remove(oldest);
    return true;
}

void TCookieList::insert(const QString& domain, const QString& segment, bool secure)
{
    const QString prefix = domain + u' ';
    const QString name = cookieName(segment);
    int inDomain = 0;
    for (qsizetype i = FLines.size() - 1; i >= 0; --i) {
        if (!FLines[i].startsWith(prefix))
            continue;
        if (cookieName(FLines[i].mid(prefix.size())) == name)
            remove(i);
        else
            ++inDomain;
    }
    // A full store makes room: a new cookie is never the one dropped.
    if (inDomain >= kMaxPerDomain)
        evictOldest([&prefix](const QString& line) { return line.startsWith(prefix); });
    if (FLines.size() >= kMaxCookies) {
        const QString site = siteOf(domain);
        if (!evictOldest([&site](const QString& line) { return siteOf(domainOfLine(line)) == site; }))
            evictOldest(nullptr);
    }
    const QString line = prefix + segment + (secure ? QString(kSecureMark) : QString());
    FLines.insert(std::lower_bound(FLines.begin(), FLines.end(), line), line);
    FStamps.insert(line, FNextStamp++);
}

QString TCookieList::CookiesFor(const QString& url) const
{
    const QUrl u(url);
    const QString host = u.host().toLower();
    if (host.isEmpty())
        return QString();
    const bool https = u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    QStringList values;
    for (const QString& line : FLines) {
        const qsizetype blank = line.indexOf(u' ');
        bool secure = false;
        const QString segment = splitSecure(line.mid(blank + 1), &secure);
        if (domainMatches(host, line.left(blank)) && (https || !secure))
            values << segment;
    }
    return values.join(u' ');
}
