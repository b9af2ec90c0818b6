// Requests of other programs over the program directory's local socket.
#include "platform/remotecontrol.h"
#include "waitfor.h"

#include <gtest/gtest.h>

#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>

namespace {
// The sender blocks while it waits; run it on another thread so the server
// side keeps turning in this one.
template <typename F>
auto offThread(F f)
{
    using R = decltype(f());
    // The result is written on the other thread and read only after wait() has joined it.
    R result{};
    QThread* t = QThread::create([&] { result = f(); });
    t->start();
    // Waiting through WaitFor rather than a bare wait() keeps this thread able to serve the server
    // side while the sender blocks; the wait() after it only joins a thread that has already
    // finished.
    WaitFor([&] { return t->isFinished(); }, 10000);
    t->wait();
    delete t;
    return result;
}
}  // namespace

TEST(RemoteControl, RequestsAndAnswers)
{
    QTemporaryDir dir;
    TRemoteControl rc;
    QList<TRemoteRequest> seen;
    // The handler records every request but answers only copy-data requests with DwData 1;
    // anything else gets nullopt.
    rc.OnRequest = [&](const TRemoteRequest& r) -> std::optional<TRemoteAnswer> {
        seen << r;
        if (r.Message == kMsgCopyData && r.DwData == 1)
            return TRemoteAnswer{257, QByteArray("1@0.0.0.0:O:A;2@1.2.3.4:N:B;") + '\0'};
        return std::nullopt;
    };
    ASSERT_TRUE(rc.Listen(dir.path()));

    TRemoteAnswer a;
    const bool ok = offThread([&] { return SendRemoteRequest(dir.path(), {kMsgCopyData, 0, 1, {}}, &a); });
    ASSERT_TRUE(ok);
    EXPECT_EQ(a.DwData, 257u);
    EXPECT_EQ(a.Data, QByteArray("1@0.0.0.0:O:A;2@1.2.3.4:N:B;") + '\0');

    // No answer from the handler: an empty answer releases the sender.
    TRemoteAnswer none{99, "x"};
    // The answer starts as 99 and "x", so the checks below show that the empty answer overwrote
    // it.
    ASSERT_TRUE(offThread([&] { return SendRemoteRequest(dir.path(), {kMsgCopyData, 0, 2, {}}, &none); }));
    EXPECT_EQ(none.DwData, 0u);
    EXPECT_TRUE(none.Data.isEmpty());
    // Only the low byte of the parameter is checked: 0x0302 & 0xFF gives 2.
    ASSERT_TRUE(offThread([&] { return SendRemoteRequest(dir.path(), {kMsgOpenMessenger, 0x0302, 0, {}}, &none); }));
    // Three requests reached the handler: two copy-data requests and the open-messenger one.
    ASSERT_EQ(seen.size(), 3);
    EXPECT_EQ(seen[2].Message, kMsgOpenMessenger);
    EXPECT_EQ(seen[2].Param & 0xFF, 2u);

    // Another program directory has its own name: nobody answers there.
    QTemporaryDir other;
    QString err;
    // With no server for this directory, the send fails within 500 ms and fills err.
    EXPECT_FALSE(SendRemoteRequest(other.path(), {kMsgCopyData, 0, 1, {}}, &a, 500, &err));
    EXPECT_FALSE(err.isEmpty());
    EXPECT_NE(RemoteServerName(dir.path()), RemoteServerName(other.path()));
}

TEST(RemoteControl, GarbageDoesNotHurtTheClient)
{
    QTemporaryDir dir;
    TRemoteControl rc;
    int calls = 0;
    rc.OnRequest = [&](const TRemoteRequest&) -> std::optional<TRemoteAnswer> {
        ++calls;
        return std::nullopt;
    };
    ASSERT_TRUE(rc.Listen(dir.path()));
    QLocalSocket s;
    s.connectToServer(RemoteServerName(dir.path()));
    ASSERT_TRUE(s.waitForConnected(2000));
    // The first four bytes, 0xFFFFFFFF, form a length prefix that the server refuses by dropping
    // the connection, before the handler is ever called.
    s.write(QByteArray("\xff\xff\xff\xff junk", 9));  // an absurd length
    s.flush();
    EXPECT_TRUE(WaitFor([&] { return s.state() == QLocalSocket::UnconnectedState || !s.isValid(); }, 3000));
    EXPECT_EQ(calls, 0);
    // Short frames are answered empty without reaching the handler.
    QLocalSocket s2;
    s2.connectToServer(RemoteServerName(dir.path()));
    ASSERT_TRUE(s2.waitForConnected(2000));
    // The length prefix announces two bytes, "ab", which is too short for a request.
    s2.write(QByteArray("\0\0\0\2ab", 6));
    s2.flush();
    ASSERT_TRUE(WaitFor([&] { return s2.bytesAvailable() >= 4; }, 3000));
    // Four zero bytes form the empty answer frame.
    EXPECT_EQ(s2.readAll(), QByteArray("\0\0\0\0", 4));
    EXPECT_EQ(calls, 0);
}

#include "platform/resourcelib.h"

#include "testpaths.h"
#include <QImage>

TEST(ResourceLibrary, SplashPictureFromTheLibrary)
{
    // The library is looked up in the test binary directory.
    TResourceLibrary lib(TestBinDir());
    ASSERT_TRUE(lib.Loaded()) << qPrintable(lib.ErrorString());
    const QByteArray jpg = lib.Resource("splash", "jpg");
    ASSERT_FALSE(jpg.isEmpty());
    EXPECT_EQ(QImage::fromData(jpg, "JPG").size(), QSize(128, 128));
    // No BMP resource has this name, and an unknown name gives an empty result as well.
    EXPECT_TRUE(lib.Resource("SPLASH", "BMP").isEmpty());
    EXPECT_TRUE(lib.Resource("NOPE", "JPG").isEmpty());
    QTemporaryDir empty;
    // A directory without the library does not load.
    EXPECT_FALSE(TResourceLibrary(empty.path()).Loaded());
}
