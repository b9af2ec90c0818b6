/*
 * Keeps SHA-256 certificate fingerprints and "spoke TLS" marks in an INI file under keys
 * "host/port", with the host trimmed and lower-cased. Every per-host method builds its key through
 * keyOf, so a host that UsableIniHost refuses reads as nothing remembered and makes writes and
 * deletions fail. The store methods open a fresh TIniFile on the file name at each call and keep
 * no other state.
 */
#include "net/certpins.h"

#include "config/inifile.h"

#include <QCryptographicHash>

namespace {
const QString kTrusted = QStringLiteral("Trusted");
const QString kEncrypted = QStringLiteral("Encrypted");

QString hostKey(const QString& host)
{
    // Trimming and lower-casing here make "Example.org " and "example.org" share one key; an empty
    // result marks an unusable host.
    const QString h = host.trimmed().toLower();
    return UsableIniHost(h) ? h : QString();
}

QString keyOf(const QString& host, quint16 port)
{
    const QString h = hostKey(host);
    return h.isEmpty() ? QString() : h + u'/' + QString::number(port);
}
} // namespace

bool UsableIniHost(const QString& host)
{
    if (host.isEmpty() || host.size() > 255)
        return false;
    for (QChar c : host) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.' ||
                        c == u'-' || c == u'_' || c == u':';
        if (!ok)
            return false;
    }
    return true;
}

QString TCertPinStore::Fingerprint(const QSslCertificate& cert)
{
    if (cert.isNull())
        return QString();
    // A 32-byte SHA-256 digest gives 64 hex characters, so the result is 32 pairs joined by 31
    // colons, such as "AB:0F:…".
    const QByteArray hex = cert.digest(QCryptographicHash::Sha256).toHex().toUpper();
    QString out;
    for (qsizetype i = 0; i < hex.size(); i += 2) {
        if (i)
            out += u':';
        out += QLatin1String(hex.mid(i, 2));
    }
    return out;
}

QStringList TCertPinStore::FingerprintLines(const QSslCertificate& cert, int perGroup, int perLine)
{
    // A null certificate gives an empty fingerprint and no pairs, so the result is an empty list.
    const QStringList pairs = Fingerprint(cert).split(u':', Qt::SkipEmptyParts);
    // Clamping to at least 1 keeps the loop step positive. With the defaults of 4 and 4, the 32
    // pairs make 8 groups on 2 lines.
    perGroup = std::max(1, perGroup);
    perLine = std::max(1, perLine);
    QStringList lines, groups;
    for (qsizetype i = 0; i < pairs.size(); i += perGroup) {
        groups << pairs.mid(i, perGroup).join(u':');
        if (groups.size() == perLine) {
            lines << groups.join(u' ');
            groups.clear();
        }
    }
    if (!groups.isEmpty())
        lines << groups.join(u' ');
    return lines;
}

QString TCertPinStore::Remembered(const QString& host, quint16 port) const
{
    const QString key = keyOf(host, port);
    return key.isEmpty() ? QString() : TIniFile(FFileName).ReadString(kTrusted, key);
}

bool TCertPinStore::IsTrusted(const QString& host, quint16 port, const QSslCertificate& cert) const
{
    const QString fp = Fingerprint(cert);
    // The empty check stops a null certificate from matching a host with nothing remembered, since
    // both would be empty strings.
    return !fp.isEmpty() && Remembered(host, port).compare(fp, Qt::CaseInsensitive) == 0;
}

bool TCertPinStore::Trust(const QString& host, quint16 port, const QSslCertificate& cert)
{
    const QString key = keyOf(host, port);
    const QString fp = Fingerprint(cert);
    if (key.isEmpty() || fp.isEmpty())
        return false;
    return TIniFile(FFileName).WriteString(kTrusted, key, fp);
}

bool TCertPinStore::Forget(const QString& host, quint16 port)
{
    const QString key = keyOf(host, port);
    return !key.isEmpty() && TIniFile(FFileName).DeleteKey(kTrusted, key);
}

QList<quint16> TCertPinStore::PortsOf(const QString& host) const
{
    QList<quint16> out;
    const QString h = hostKey(host);
    if (h.isEmpty())
        return out;
    const QString prefix = h + u'/';
    for (const QString& key : TIniFile(FFileName).ReadSection(kTrusted)) {
        // The prefix includes the slash, so "irc.net" does not match keys of "irc.network". Keys
        // are lowered because the file may hold them in another case.
        if (!key.toLower().startsWith(prefix))
            continue;
        bool ok = false;
        const uint port = key.mid(prefix.size()).toUInt(&ok);
        // Keys that differ only in case lower to the same port, which is listed once.
        if (ok && port <= 65535 && !out.contains(quint16(port)))
            out << quint16(port);
    }
    return out;
}

bool TCertPinStore::ForgetHost(const QString& host)
{
    bool ok = true;
    // Forget is called first so that every port is still tried after a failure.
    for (quint16 port : PortsOf(host))
        ok = Forget(host, port) && ok;
    return ok;
}

bool TCertPinStore::WasEncrypted(const QString& host, quint16 port) const
{
    const QString key = keyOf(host, port);
    return !key.isEmpty() && TIniFile(FFileName).ReadString(kEncrypted, key) == QLatin1String("1");
}

bool TCertPinStore::MarkEncrypted(const QString& host, quint16 port)
{
    const QString key = keyOf(host, port);
    if (key.isEmpty())
        return false;
    if (WasEncrypted(host, port))
        return true;
    return TIniFile(FFileName).WriteString(kEncrypted, key, QStringLiteral("1"));
}
