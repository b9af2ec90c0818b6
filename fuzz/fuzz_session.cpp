// Lines from the account server and from peers: whatever arrives, the
// session and a peer connection must neither crash nor misbehave.
#include "config/codec.h"
#include "session/clientobject.h"
#include "session/talvo.h"

#include <QCoreApplication>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char arg0[] = "fuzz_session";
    static char* argv[] = {arg0, nullptr};
    // The application is made only when none exists yet and is kept for the whole process, since
    // the session and its connections are Qt objects; the pointer itself is not used again.
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;

    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    TTalvo session;
    session.setTID(QStringLiteral("100001"));
    session.setServerPort(QStringLiteral("0"));
    session.BuddyLst() << QStringLiteral("100002");
    // Each request for a chat window is answered with no window, so incoming chats always take the
    // path where the host gives none.
    session.OnNewchatWindow = [](TTalvo&, TTalvoChat*& chat, const QString&, const QString&, const QString&, bool) {
        chat = nullptr;
    };
    // A memo is sent before any input, so the lines that follow also meet a session that has
    // already sent something.
    session.SendMemo(QStringLiteral("100002"), QStringLiteral("s"), {QStringLiteral("a")});
    TClientObject* peer = new TClientObject(&session);
    const QList<QByteArray> lines = bytes.split('\n');
    for (const QByteArray& line : lines) {
        const QString text = FromAnsi(line);
        // Every line goes first to the session as a server line, then to the outgoing peer
        // connection as a peer line.
        session.ProcessServerLine(text);
        peer->ProcessPeerLine(text);
    }
    // The same lines on an accepted connection.
    TClientObject* accepted = new TClientObject(&session);
    // The accepted connection gets the same lines once all of them have been fed to the session
    // and the outgoing peer.
    accepted->Accept();
    for (const QByteArray& line : lines)
        accepted->ProcessPeerLine(FromAnsi(line));
    // Both connections are deleted here, before the session goes out of scope.
    delete accepted;
    delete peer;
    return 0;
}
