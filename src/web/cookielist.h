#pragma once
// The cookie store of the web windows: Cookies.txt in the cache directory,
// one cookie a line, "domain value", sorted, where the value is the cookie's
// first name=value segment with its ';'.
//
// A cookie set without a domain attribute is host-only: its line carries
// the host itself (no leading '.') and goes back only to that host. A
// domain attribute makes it a domain cookie (".example.com"), sent to the
// domain and every host below it. The attribute is taken only when the
// setting host lies in that domain and the domain is wide enough: more than
// two dots written with its leading '.' (".example.co.uk"), or more than
// one under a generic ending (".example.com", also edu, net, org, gov, mil,
// int). A cookie of the same name and domain replaces the older one.
//
// A cookie set with the Secure attribute (only an https page may) goes
// back over https only; its line ends with " secure" after the segment.
//
// The store is bounded (kMaxCookies, kMaxPerDomain per domain line) and
// stays open to new cookies: a full store drops its oldest cookie to make
// room, first one of the same site (so one site's cookies never push out
// another's while it has any of its own), else the oldest of all.
//
// The file is read at creation and written at destruction while Persistent
// is on (the first web window of a run turns it on). It holds the lines
// oldest first, so the order survives the run; a file in another order
// (an older program's, sorted) reads as if it were written in that order.

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>

class TCookieList {
public:
    static constexpr int kMaxCookies = 300;
    static constexpr int kMaxPerDomain = 50;
    static constexpr int kMaxSegment = 4096;

    // Loads directory/Cookies.txt when it exists.
    explicit TCookieList(const QString& directory);
    ~TCookieList();
    TCookieList(const TCookieList&) = delete;
    TCookieList& operator=(const TCookieList&) = delete;

    bool Persistent = false;

    // The value of the Cookie header for a request to url; empty when none.
    QString CookiesFor(const QString& url) const;
    // Keeps a cookie from a Set-Cookie header received from url; false when
    // it was refused.
    bool StoreCookie(const QString& url, const QString& headerValue);

    const QStringList& Lines() const { return FLines; }
    QString FilePath() const;
    bool Save() const;

private:
    void insert(const QString& domain, const QString& segment, bool secure);
    // Drops the oldest line of those that match (all when match is unset).
    bool evictOldest(const std::function<bool(const QString& line)>& match);
    void remove(qsizetype index);
    QString FDirectory;
    // Sorted, as they are looked up; each line's age is its stamp.
    QStringList FLines;
    QHash<QString, quint64> FStamps;
    quint64 FNextStamp = 0;
};
