/*
 * Reads and writes a server's TLS and SASL switches in a "Server:host" section of servers.ini, and
 * names the files kept in the program directory. Read and Write both go through SectionOf: for a
 * host it refuses, Read gives back the defaults and Write returns false. The SASL password is
 * stored under one of two keys, depending on whether it fits Windows-1252, and each form passes
 * through ScrambleValue.
 */
#include "irc/irctls.h"

#include "config/appdir.h"
#include "config/codec.h"
#include "config/inifile.h"
#include "config/scrambler.h"
#include "config/userfiles.h"
#include "net/certpins.h"

#include <QUrl>

namespace {
// The scrambler works on Windows-1252 text; a password with other
// characters is kept as its UTF-8 bytes in percent form (plain ASCII)
// under a key of its own, which older readers do not know.
const QString kPasswordKey = QStringLiteral("SaslPassword");
const QString kPasswordUtf8Key = QStringLiteral("SaslPasswordUtf8");

bool fitsAnsi(const QString& text)
{
    // A password fits when it comes back unchanged from a round trip through ToAnsi and FromAnsi.
    return FromAnsi(ToAnsi(text)) == text;
}

} // namespace

QString IrcServerSecurity::ServersFile()
{
    return AppDir() + QLatin1String(UserFiles::kServersIni);
}

QString IrcServerSecurity::CertificatesFile()
{
    return AppDir() + QLatin1String(UserFiles::kIrcCerts);
}

QString IrcServerSecurity::SectionOf(const QString& host)
{
    // Trimming and lower-casing make " Irc.Example.org " and "irc.example.org" share one section.
    const QString h = host.trimmed().toLower();
    return UsableIniHost(h) ? QStringLiteral("Server:") + h : QString();
}

TIrcServerSecurity IrcServerSecurity::Read(const QString& serversIni, const QString& host)
{
    TIrcServerSecurity s;
    const QString section = SectionOf(host);
    if (section.isEmpty())
        return s;
    const TIniFile ini(serversIni);
    s.Tls = ini.ReadBool(section, QStringLiteral("TLS"), false);
    s.SaslAccount = ini.ReadString(section, QStringLiteral("SaslAccount"));
    // The UTF-8 key is checked first, so it wins when both keys are present. Its value, after
    // ScrambleValue, is percent form: it is decoded to bytes and then read as UTF-8.
    if (const QString utf8 = ini.ReadString(section, kPasswordUtf8Key); !utf8.isEmpty()) {
        s.SaslPassword =
            QString::fromUtf8(QByteArray::fromPercentEncoding(ScrambleValue(QStringLiteral("D"), utf8).toLatin1()));
    } else if (const QString stored = ini.ReadString(section, kPasswordKey); !stored.isEmpty()) {
        s.SaslPassword = ScrambleValue(QStringLiteral("D"), stored);
    }
    s.SaslWithoutTls = ini.ReadBool(section, QStringLiteral("SaslWithoutTLS"), false);
    s.SaslOptional = ini.ReadBool(section, QStringLiteral("SaslOptional"), false);
    return s;
}

bool IrcServerSecurity::Write(const QString& serversIni, const QString& host, const TIrcServerSecurity& s)
{
    const QString section = SectionOf(host);
    if (section.isEmpty())
        return false;
    TIniFile ini(serversIni);
    // A fitting password goes to the plain key, and the UTF-8 key is deleted below, so a value
    // left from an earlier non-fitting password cannot override it in Read. A non-fitting password
    // leaves the plain key empty.
    const bool ansi = fitsAnsi(s.SaslPassword);
    const QString plainForm =
        s.SaslPassword.isEmpty() || !ansi ? QString() : ScrambleValue(QStringLiteral("E"), s.SaslPassword);
    const QString utf8Form =
        ansi ? QString()
             : ScrambleValue(QStringLiteral("E"), QString::fromLatin1(QUrl::toPercentEncoding(s.SaslPassword)));
    if (utf8Form.isEmpty())
        ini.DeleteKey(section, kPasswordUtf8Key);
    // The chain stops at the first failed write, and the keys after it keep their earlier values.
    // The account is stored trimmed.
    return ini.WriteBool(section, QStringLiteral("TLS"), s.Tls) &&
           ini.WriteString(section, QStringLiteral("SaslAccount"), s.SaslAccount.trimmed()) &&
           ini.WriteString(section, kPasswordKey, plainForm) &&
           (utf8Form.isEmpty() || ini.WriteString(section, kPasswordUtf8Key, utf8Form)) &&
           ini.WriteBool(section, QStringLiteral("SaslWithoutTLS"), s.SaslWithoutTls) &&
           ini.WriteBool(section, QStringLiteral("SaslOptional"), s.SaslOptional);
}
