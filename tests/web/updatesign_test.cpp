// talvo-pack's update signing, run for real: a key pair, a check page signed
// for an installer and a program archive, checked by the tool and read by
// the client from a local HTTP server; a changed page, another key or
// another file fails the check.
#include "updatetest.h"
#include "web/updatesignature.h"
#include "web/webfileinfo.h"
#include "webtest.h"

#include <gtest/gtest.h>

#include "testpaths.h"
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace {
struct PackRun {
    int exitCode;
    QString output;
};

PackRun runPack(const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(TestBinDir() + QStringLiteral("/talvo-pack"), args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAll())};
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}
} // namespace

class UpdateSigningTool : public WebServerTest {
protected:
    QString path(const QString& name) const { return Dir.filePath(name); }
    // A check page as a site owner writes it, with a stale signature from
    // an earlier build that signing replaces.
    QByteArray page(const QByteArray& version) const
    {
        return "<!DOCTYPE html>\n<html><head>\n"
               "<META HTTP-EQUIV=\"dfs-name\" CONTENT=\"Talvo\">\n"
               "<META HTTP-EQUIV=\"dfs-version\" CONTENT=\"" +
               version +
               "\">\n"
               "<META HTTP-EQUIV=\"dfs-date\" CONTENT=\"12.12.2026\">\n"
               "<META HTTP-EQUIV=\"dfs-signature\" CONTENT=\"c3RhbGU=\">\n"
               "<META HTTP-EQUIV=\"dfs-url\" CONTENT=\"" +
               Server.Url(QStringLiteral("/bin/setup/talvo-setup.sh")).toLatin1() +
               "\">\n"
               "<title>Talvo update check</title></head>\n<body></body></html>\n";
    }
    QTemporaryDir Dir;
};

TEST_F(UpdateSigningTool, SignsWhatTheClientChecks)
{
    const QString privateKey = path(QStringLiteral("update-private.pem"));
    const QString publicKey = path(QStringLiteral("update-key.pem"));
    PackRun r = runPack({QStringLiteral("--genkey"), privateKey, publicKey});
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.output);
    EXPECT_TRUE(IsUpdatePublicKey(readAll(publicKey)));
    EXPECT_EQ(UpdatePublicKeyOf(readAll(privateKey)), readAll(publicKey));
    EXPECT_EQ(QFileInfo(privateKey).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup |
                                                     QFile::WriteOther | QFile::ReadUser | QFile::WriteUser),
              QFile::ReadUser | QFile::WriteUser);
    // Asked again (every build does), the pair stays.
    const QByteArray privateBefore = readAll(privateKey);
    QFile::remove(publicKey);
    ASSERT_EQ(runPack({QStringLiteral("--genkey"), privateKey, publicKey}).exitCode, 0);
    EXPECT_EQ(readAll(privateKey), privateBefore);
    EXPECT_EQ(UpdatePublicKeyOf(privateBefore), readAll(publicKey));

    const QByteArray installer = "#!/bin/sh\necho installing\n";
    Serve(QStringLiteral("bin/setup/talvo-setup.sh"), installer);
    const QString installerFile = Server.Root() + QStringLiteral("/bin/setup/talvo-setup.sh");
    const QString archive = path(QStringLiteral("talvo-linux.tar.gz"));
    writeAll(archive, "the program archive");
    const QString checkPage = path(QStringLiteral("check.html"));
    writeAll(checkPage, page("457"));
    r = runPack({QStringLiteral("--sign"), checkPage, QStringLiteral("--key"), privateKey,
                 QStringLiteral("--installer"), installerFile, QStringLiteral("--archive"), archive});
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.output);
    const QByteArray signedPage = readAll(checkPage);
    EXPECT_EQ(signedPage.count("dfs-signature"), 1) << signedPage.constData();
    EXPECT_FALSE(signedPage.contains("c3RhbGU="));
    EXPECT_TRUE(
        signedPage.contains("<META HTTP-EQUIV=\"dfs-sha256\" CONTENT=\"" + Sha256Hex(installer).toLatin1() + "\">\n"));
    EXPECT_TRUE(signedPage.contains("<META HTTP-EQUIV=\"dfs-archive-sha256\" CONTENT=\"" +
                                    Sha256Hex("the program archive").toLatin1() + "\">\n"));
    // The rest of the page is as it was.
    EXPECT_TRUE(signedPage.startsWith("<!DOCTYPE html>\n<html><head>\n"));
    EXPECT_TRUE(signedPage.endsWith("<title>Talvo update check</title></head>\n<body></body></html>\n"));

    r = runPack({QStringLiteral("--verify-page"), checkPage, QStringLiteral("--key"), publicKey,
                 QStringLiteral("--installer"), installerFile, QStringLiteral("--archive"), archive});
    EXPECT_EQ(r.exitCode, 0) << qPrintable(r.output);

    // The client reads it as signed, and starts the installer.
    Serve(QStringLiteral("check.html"), signedPage);
    TWebFileInfo info;
    info.SetHomeURL(Server.Url(QStringLiteral("/check.html")));
    info.CurrentVersion = QStringLiteral("456");
    info.InfoTags = UpdateCheckTags();
    info.UpdateKeyFile = publicKey;
    info.DownloadHosts = {Server.Url()};
    ASSERT_TRUE(info.CheckInfo()) << qPrintable(info.LastError);
    EXPECT_TRUE(info.Verified());
    EXPECT_EQ(info.ArchiveSha256, Sha256Hex("the program archive"));

    // Signing a CR LF page (and giving the hashes as digits) keeps its line ends.
    const QString crlf = path(QStringLiteral("crlf.html"));
    writeAll(crlf, page("458").replace("\n", "\r\n"));
    const QString out = path(QStringLiteral("signed.html"));
    r = runPack({QStringLiteral("--sign"), crlf, QStringLiteral("--key"), privateKey,
                 QStringLiteral("--installer-sha256"), Sha256Hex(installer).toUpper(),
                 QStringLiteral("--archive-sha256"), Sha256Hex("the program archive"), QStringLiteral("--out"), out});
    ASSERT_EQ(r.exitCode, 0) << qPrintable(r.output);
    EXPECT_EQ(readAll(crlf), page("458").replace("\n", "\r\n")); // --out leaves the page as it was
    EXPECT_EQ(readAll(out).count("\r\n"), readAll(out).count("\n"));
    EXPECT_EQ(runPack({QStringLiteral("--verify-page"), out, QStringLiteral("--key"), publicKey}).exitCode, 0);
}

TEST_F(UpdateSigningTool, RefusesWhatDoesNotVerify)
{
    const QString privateKey = path(QStringLiteral("private.pem")), publicKey = path(QStringLiteral("public.pem"));
    const QString otherPrivate = path(QStringLiteral("other.pem")), otherPublic = path(QStringLiteral("other.pub"));
    ASSERT_EQ(runPack({QStringLiteral("--genkey"), privateKey, publicKey}).exitCode, 0);
    ASSERT_EQ(runPack({QStringLiteral("--genkey"), otherPrivate, otherPublic}).exitCode, 0);
    const QString installer = path(QStringLiteral("talvo-setup.sh"));
    writeAll(installer, "#!/bin/sh\n");
    const QString checkPage = path(QStringLiteral("check.html"));
    writeAll(checkPage, page("457"));
    const QString hash = Sha256Hex("#!/bin/sh\n");
    ASSERT_EQ(runPack({QStringLiteral("--sign"), checkPage, QStringLiteral("--key"), privateKey,
                       QStringLiteral("--installer"), installer, QStringLiteral("--archive-sha256"), hash})
                  .exitCode,
              0);
    const QByteArray good = readAll(checkPage);
    const QString changedPage = path(QStringLiteral("changed.html"));
    writeAll(changedPage, QByteArray(good).replace("CONTENT=\"457\"", "CONTENT=\"458\""));
    const QString evil = path(QStringLiteral("evil.sh"));
    writeAll(evil, "#!/bin/sh\nrm -rf /\n");
    struct Case {
        const char* what;
        QStringList args;
        int exitCode;
        const char* message;
    } cases[] = {
        {"another key",
         {QStringLiteral("--verify-page"), checkPage, QStringLiteral("--key"), otherPublic},
         1,
         "does not verify"},
        {"a changed build",
         {QStringLiteral("--verify-page"), changedPage, QStringLiteral("--key"), publicKey},
         1,
         "does not verify"},
        {"another installer",
         {QStringLiteral("--verify-page"), checkPage, QStringLiteral("--key"), publicKey, QStringLiteral("--installer"),
          evil},
         1,
         "not the signed installer"},
        {"a private key to verify with",
         {QStringLiteral("--verify-page"), checkPage, QStringLiteral("--key"), privateKey},
         1,
         "not an Ed25519 public key"},
        {"a public key to sign with",
         {QStringLiteral("--sign"), checkPage, QStringLiteral("--key"), publicKey, QStringLiteral("--installer"),
          installer, QStringLiteral("--archive-sha256"), hash},
         1,
         "not an unencrypted Ed25519 private key"},
        {"a hash that is not one",
         {QStringLiteral("--sign"), checkPage, QStringLiteral("--key"), privateKey, QStringLiteral("--installer"),
          installer, QStringLiteral("--archive-sha256"), QStringLiteral("1234")},
         1,
         "not 64 hex digits"},
        {"no archive",
         {QStringLiteral("--sign"), checkPage, QStringLiteral("--key"), privateKey, QStringLiteral("--installer"),
          installer},
         1,
         "name the archive"},
        {"a missing installer",
         {QStringLiteral("--sign"), checkPage, QStringLiteral("--key"), privateKey, QStringLiteral("--installer"),
          path(QStringLiteral("none.sh")), QStringLiteral("--archive-sha256"), hash},
         1,
         "cannot be read"},
        {"no key", {QStringLiteral("--sign"), checkPage}, 2, "--key"},
        {"two modes", {QStringLiteral("--sign"), QStringLiteral("--genkey"), checkPage}, 2, "one of"},
    };
    for (const Case& c : cases) {
        const PackRun r = runPack(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << qPrintable(r.output);
        EXPECT_TRUE(r.output.contains(QLatin1String(c.message))) << c.what << ": " << qPrintable(r.output);
        // A failed signing leaves the page as it was.
        EXPECT_EQ(readAll(checkPage), good) << c.what;
    }
    // A page without an installer address has nothing to sign.
    const QString bare = path(QStringLiteral("bare.html"));
    writeAll(bare, "<META HTTP-EQUIV=\"dfs-version\" CONTENT=\"457\">\n");
    const PackRun r = runPack({QStringLiteral("--sign"), bare, QStringLiteral("--key"), privateKey,
                               QStringLiteral("--installer-sha256"), hash, QStringLiteral("--archive-sha256"), hash});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.output.contains(QStringLiteral("has no dfs-url tag"))) << qPrintable(r.output);
}
