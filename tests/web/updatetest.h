#pragma once
// Signed update check pages for the tests: a key pair of the test's own and
// pages written as a product site publishes them (the dfs-* META tags with
// the SHA-256 values and the signature), or altered the way an attacker on
// the path would alter them.

#include "web/updatesignature.h"
#include "web/webfileinfo.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

struct UpdateKeys {
    QByteArray Private, Public;
    UpdateKeys() { EXPECT_TRUE(GenerateUpdateKeyPair(&Private, &Public)); }
    // The public key as a program tree carries it.
    void WritePublic(const QString& path) const
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(Public);
    }
    QByteArray Sign(const TUpdateDescription& d) const { return SignUpdateText(Private, UpdateSigningText(d)); }
};

inline QString Sha256Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// A description of build version whose installer at url holds installer.
inline TUpdateDescription UpdateDescription(const QByteArray& version, const QString& url, const QByteArray& installer,
                                            const QByteArray& archive = "the program archive")
{
    return {QStringLiteral("Talvo"),      QString::fromLatin1(version),
            QStringLiteral("12.12.2026"), url,
            Sha256Hex(installer),         Sha256Hex(archive)};
}

// The page for d with the given signature (none: the tag is left out).
inline QByteArray UpdatePage(const TUpdateDescription& d, const QByteArray& signature)
{
    const auto tag = [](const char* name, const QString& value) {
        return "<META HTTP-EQUIV=\"" + QByteArray(name) + "\" CONTENT=\"" + value.toLatin1() + "\">\r\n";
    };
    QByteArray page = "<html><head>\r\n";
    page += tag("dfs-name", d.Name);
    page += tag("dfs-version", d.Version);
    page += tag("dfs-date", d.Date);
    page += tag("dfs-url", d.Url);
    if (!d.InstallerSha256.isEmpty())
        page += tag("dfs-sha256", d.InstallerSha256);
    if (!d.ArchiveSha256.isEmpty())
        page += tag("dfs-archive-sha256", d.ArchiveSha256);
    if (!signature.isEmpty())
        page += tag("dfs-signature", QString::fromLatin1(signature));
    return page + "</head><body>newest build</body></html>\r\n";
}

inline QByteArray SignedUpdatePage(const UpdateKeys& keys, const TUpdateDescription& d)
{
    return UpdatePage(d, keys.Sign(d));
}
