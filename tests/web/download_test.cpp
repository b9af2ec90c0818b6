// Downloads into files against a real local HTTP server: progress, failures
// that leave nothing half-written, cancelling, and names from outside.
#include "web/downloadtofile.h"
#include "web/filedownload.h"
#include "webtest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

namespace {
// A progress window that records what it was told and can cancel.
struct RecordingProgress : IDownloadProgress {
    QString fileName;
    QList<QPair<qint64, qint64>> steps;
    // Minus one turns cancelling off; otherwise Progress calls OnCancel once at the first report
    // whose received count reaches this many bytes, then resets it to minus one so later reports
    // that arrive before the download stops do not cancel again.
    qint64 cancelAfter = -1;
    void Start(const QString& name) override { fileName = name; }
    void Progress(qint64 received, qint64 total) override
    {
        steps << qMakePair(received, total);
        // Cancelling is skipped while no OnCancel has been set, so a window used without one only
        // records.
        if (cancelAfter >= 0 && received >= cancelAfter && OnCancel) {
            cancelAfter = -1;
            OnCancel();
        }
    }
};

// Bytes 0, 1, …, 255 and then again from 0; for example pattern(258) ends with 255, 0, 1. The
// tests compare each downloaded file with pattern(n), so a byte that is lost, doubled or misplaced
// shows up.
QByteArray pattern(int n)
{
    QByteArray b;
    for (int i = 0; i < n; ++i)
        b += char(i % 256);
    return b;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A file that is missing or cannot be opened reads as an empty array, so it never equals a
    // non-empty pattern.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The files in a directory (temporary files included).
QStringList filesIn(const QString& dir)
{
    // Only names are returned, so a stray partial file next to the target makes the comparison
    // with a one-name list fail.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden);
}
} // namespace

// Groups of three digits counted from the right, with the sign kept in front: 1234567 becomes
// "1,234,567" and -12345 becomes "-12,345".
TEST(Download, GroupDigits)
{
    struct Case {
        qint64 n;
        const char* text;
    } cases[] = {{0, "0"},           {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {1000000, "1,000,000"},
                 {-12345, "-12,345"}};
    for (const Case& c : cases)
        EXPECT_EQ(GroupDigits(c.n), QLatin1String(c.text));
}

TEST(Download, FileNamesFromAddressesStayPlain)
{
    struct Case {
        const char* url;
        const char* name;
    } cases[] = {
        {"http://h.example/bin/setup/talvo-setup.sh", "talvo-setup.sh"},
        {"http://h.example/get/talvo.tar.gz?x=/etc/passwd#a/b", "talvo.tar.gz"},
        {"http://h.example/a%20b.sh", "a b.sh"},
        // Encoded separators and dots never make a path.
        {"http://h.example/x/..%2F..%2F.bashrc", "bashrc"},
        {"http://h.example/x/..%5C..%5Cevil.exe", "evil.exe"},
        {"http://h.example/..", ""},
        {"http://h.example/dir/", ""},
        {"http://h.example/%2E%2E", ""},
        {"http://h.example/a%0Ab.sh", ""},
        {"http://h.example/.profile", "profile"},
        // Blanks before the dots: no hidden file either.
        {"http://h.example/%20%20.zip", "zip"},
        {"http://h.example/%20.%20.%20setup.sh%20", "setup.sh"},
        {"http://h.example/%20%20", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DownloadFileName(QLatin1String(c.url)), QLatin1String(c.name)) << c.url;

    // Names too long for a file system are cut to 255 bytes, keeping the
    // extension and whole characters.
    const QString a400(400, u'a');
    const QString umlauts(300, QChar(0xE4));                                   // two bytes each
    const QString faces = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(100); // four bytes each
    const QString longExt = QStringLiteral("x.") + QString(300, u'e');
    // Worked limits: ".tar.gz" keeps only ".gz" (3 bytes), which leaves 252 bytes, or 126 two-byte
    // umlauts; ".exe" leaves 251 bytes, of which 62 four-byte faces fill 248; an extension that
    // alone exceeds the limit gives a plain cut at 255 ASCII characters.
    const struct {
        QString name;
        QString expected;
    } longCases[] = {
        {a400 + QStringLiteral(".zip"), QString(251, u'a') + QStringLiteral(".zip")},
        {a400, QString(255, u'a')},
        {umlauts + QStringLiteral(".tar.gz"), QString(126, QChar(0xE4)) + QStringLiteral(".gz")},
        {faces + QStringLiteral(".exe"), QString::fromUtf8("\xF0\x9F\x98\x80").repeated(62) + QStringLiteral(".exe")},
        {longExt, longExt.left(255)},
        {QString(255, u'b'), QString(255, u'b')},
    };
    for (const auto& c : longCases) {
        SCOPED_TRACE(c.name.left(20).toStdString());
        // The name is percent-encoded to travel in the address, and DownloadFileName decodes it
        // again before measuring.
        const QString got = DownloadFileName(QStringLiteral("http://h.example/") +
                                             QString::fromLatin1(QUrl::toPercentEncoding(c.name)));
        EXPECT_EQ(got, c.expected);
        // The limit is in UTF-8 bytes, not characters.
        EXPECT_LE(got.toUtf8().size(), 255);
    }
}

class DownloadServer : public WebServerTest {
protected:
    // The factories below capture test locals by reference, so the global factory must be cleared
    // before those locals go out of scope.
    void TearDown() override { SetDownloadProgressFactory(nullptr); }
};

TEST_F(DownloadServer, AMillionBytesArriveWithProgressUpToTheTotal)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("big.bin"));
    // The window records into this object through the factory.
    RecordingProgress seen;
    QObject panel;
    QObject* parentSeen = nullptr;
    // The factory must hand over an owned window, while the test needs the record after the
    // download, so the returned Forward only relays calls into the stack object seen.
    SetDownloadProgressFactory([&](QObject* parent) {
        parentSeen = parent;
        struct Forward : IDownloadProgress {
            RecordingProgress* to;
            void Start(const QString& n) override { to->Start(n); }
            void Progress(qint64 r, qint64 t) override { to->Progress(r, t); }
        };
        auto w = std::make_unique<Forward>();
        w->to = &seen;
        return std::unique_ptr<IDownloadProgress>(std::move(w));
    });
    QString error;
    // The long overload takes a proxy host (empty), a use-proxy flag (false) and a proxy port (0)
    // before the error pointer.
    ASSERT_TRUE(
        DownloadToFile(&panel, Server.Url(QStringLiteral("/bytes?n=1000000")), QString(), target, false, 0, &error))
        << qPrintable(error);
    EXPECT_EQ(parentSeen, &panel);
    EXPECT_EQ(seen.fileName, QStringLiteral("big.bin"));
    ASSERT_FALSE(seen.steps.isEmpty());
    // The final report gives the full byte count as both received and total, so the announced
    // length reached the window.
    EXPECT_EQ(seen.steps.last(), qMakePair(qint64(1000000), qint64(1000000)));
    // Received counts never go backwards.
    for (qsizetype i = 1; i < seen.steps.size(); ++i)
        EXPECT_GE(seen.steps[i].first, seen.steps[i - 1].first);
    EXPECT_EQ(readFile(target), pattern(1000000));
    EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("big.bin")});
}

TEST_F(DownloadServer, FailuresLeaveNothingHalfWrittenAndKeepTheOldFile)
{
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("keep.bin"));
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("the old file");
    f.close();
    // A 404, a 500 and a body cut short by the server, each tried against a new name and against
    // the existing keep.bin.
    struct Case {
        const char* path;
        const char* target;
    } cases[] = {
        {"/missing.bin", "new.bin"},         {"/status?code=500", "new.bin"}, {"/truncated?n=200000", "new.bin"},
        {"/truncated?n=200000", "keep.bin"}, {"/missing.bin", "keep.bin"},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(
            DownloadToFile(nullptr, Server.Url(QLatin1String(c.path)), dir.filePath(QLatin1String(c.target)), &error))
            << c.path;
        EXPECT_FALSE(error.isEmpty()) << c.path;
        // No partial new.bin and no temporary file may remain after any failure.
        EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("keep.bin")}) << c.path;
        EXPECT_EQ(readFile(existing), QByteArray("the old file")) << c.path;
    }
    // Nobody listens.
    TFileDownload nobody;
    // Port 1 on loopback has no listener, so no HTTP reply arrives and the status code stays 0.
    nobody.Url = QStringLiteral("http://127.0.0.1:1/x.bin");
    nobody.LocalPath = dir.filePath(QStringLiteral("x.bin"));
    EXPECT_FALSE(nobody.Run());
    EXPECT_EQ(nobody.StatusCode(), 0);
    EXPECT_EQ(filesIn(dir.path()), QStringList{QStringLiteral("keep.bin")});
    // A target that is a directory or in a missing one.
    EXPECT_FALSE(DownloadToFile(nullptr, Server.Url(QStringLiteral("/bytes?n=10")), dir.path(), nullptr));
    EXPECT_FALSE(DownloadToFile(nullptr, Server.Url(QStringLiteral("/bytes?n=10")),
                                dir.filePath(QStringLiteral("no/such/dir/x")), nullptr));
    // A good download replaces the old file whole.
    ASSERT_TRUE(DownloadToFile(nullptr, Server.Url(QStringLiteral("/bytes?n=300")), existing, nullptr));
    EXPECT_EQ(readFile(existing), pattern(300));
}

TEST_F(DownloadServer, CancelEndsWithFalseAndNoFile)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("slow.bin"));
    RecordingProgress seen;
    // Cancels once 8192 bytes have arrived, long before the 2,000,000-byte body ends.
    seen.cancelAfter = 8192;
    SetDownloadProgressFactory([&](QObject*) {
        struct Forward : IDownloadProgress {
            RecordingProgress* to;
            void Start(const QString& n) override { to->Start(n); }
            void Progress(qint64 r, qint64 t) override
            {
                // OnCancel is set on the window that DownloadToFile got from the factory, and only
                // after the factory returned, so it is copied into seen on each report before seen
                // decides whether to cancel.
                to->OnCancel = OnCancel;
                to->Progress(r, t);
            }
        };
        auto w = std::make_unique<Forward>();
        w->to = &seen;
        return std::unique_ptr<IDownloadProgress>(std::move(w));
    });
    QElapsedTimer t;
    t.start();
    QString error;
    EXPECT_FALSE(DownloadToFile(nullptr, Server.Url(QStringLiteral("/slow?n=2000000&ms=20")), QString(), target, false,
                                0, &error));
    // Cancelling is reported through the error text "Cancelled", not just the false result.
    EXPECT_EQ(error, QStringLiteral("Cancelled"));
    // Long before the whole document (10 s) would have come.
    EXPECT_LT(t.elapsed(), 8000);
    EXPECT_TRUE(filesIn(dir.path()).isEmpty());
}

TEST_F(DownloadServer, TheServersOwnNameIsNotUsedAndLimitsHold)
{
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath(QStringLiteral("sub")));
    const QString target = dir.filePath(QStringLiteral("sub/chosen.bin"));
    // The server proposes ../../evil.sh; the caller's path is what counts.
    ASSERT_TRUE(DownloadToFile(nullptr, Server.Url(QStringLiteral("/disposition?n=100")), target, nullptr));
    EXPECT_EQ(filesIn(dir.filePath(QStringLiteral("sub"))), QStringList{QStringLiteral("chosen.bin")});
    EXPECT_EQ(filesIn(dir.path()), QStringList());
    // Nothing lands one level above the temporary directory either.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("../evil.sh"))));

    TFileDownload limited;
    limited.Url = Server.Url(QStringLiteral("/bytes?n=5000"));
    limited.LocalPath = dir.filePath(QStringLiteral("limited.bin"));
    // A 5000-byte body against a 4000-byte limit is refused, both when the length is announced up
    // front (/bytes) and when it only shows while reading (/nolength); no file is kept.
    limited.MaxSize = 4000;
    EXPECT_FALSE(limited.Run());
    EXPECT_FALSE(QFile::exists(limited.LocalPath));
    TFileDownload unannounced;
    unannounced.Url = Server.Url(QStringLiteral("/nolength?n=5000"));
    unannounced.LocalPath = dir.filePath(QStringLiteral("unannounced.bin"));
    unannounced.MaxSize = 4000;
    EXPECT_FALSE(unannounced.Run());
    EXPECT_FALSE(QFile::exists(unannounced.LocalPath));
    // The same limits through DownloadToFile.
    for (const char* url : {"/bytes?n=5000", "/nolength?n=5000"}) {
        const QString file = dir.filePath(QStringLiteral("bounded.bin"));
        // The fifth argument is the size limit; the second call shows that a body of exactly the
        // limit passes.
        EXPECT_FALSE(DownloadToFile(nullptr, Server.Url(QLatin1String(url)), file, nullptr, 4000)) << url;
        EXPECT_FALSE(QFile::exists(file)) << url;
        EXPECT_TRUE(DownloadToFile(nullptr, Server.Url(QLatin1String(url)), file, nullptr, 5000)) << url;
        // Removed so the next round's refused case can check again that no file exists.
        QFile::remove(file);
    }
    // Without an announced length the download still completes.
    TFileDownload noLength;
    noLength.Url = Server.Url(QStringLiteral("/nolength?n=5000"));
    noLength.LocalPath = dir.filePath(QStringLiteral("nolength.bin"));
    qint64 lastTotal = -1;
    noLength.OnProgress = [&](TFileDownload&, qint64, qint64 total) { lastTotal = total; };
    ASSERT_TRUE(noLength.Run());
    // Without an announced length the reported total is 0 rather than the byte count.
    EXPECT_EQ(lastTotal, 0);
    EXPECT_EQ(readFile(noLength.LocalPath), pattern(5000));
}

TEST_F(DownloadServer, ThroughTheProxyWhenAsked)
{
    QTemporaryDir dir;
    // The test server acts as the proxy and answers for the named host.
    ASSERT_TRUE(DownloadToFile(nullptr, QStringLiteral("http://downloads.talvo.test/bytes?n=10"),
                               QStringLiteral("127.0.0.1"), dir.filePath(QStringLiteral("p.bin")), true,
                               Server.Port()));
    // Sent through the proxy, the request the server logs carries the named host, not the loopback
    // address.
    EXPECT_TRUE(Server.Requests().last().startsWith(QStringLiteral("GET downloads.talvo.test /bytes")));
    // Without use proxy the proxy host is ignored.
    EXPECT_TRUE(DownloadToFile(nullptr, Server.Url(QStringLiteral("/bytes?n=10")), QStringLiteral("192.0.2.1"),
                               dir.filePath(QStringLiteral("d.bin")), false, 3128));
}
