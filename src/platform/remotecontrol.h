#pragma once
// Requests from other programs to a running client, over a local socket
// named after the program directory (so every installation has its own).
// This carries what other programs used to send as window messages: the
// buddy-list request (copy-data record with dwData 1, answered with dwData
// 257 and the buddy records each followed by ';' and a final zero byte) and
// the open-messenger message 0x48A (page in the low byte of its parameter),
// and package files a second start of the program hands on (0x489).
//
// Wire: each request and each answer is one frame of a 32-bit big-endian
// length followed by that many bytes. A request frame holds the message
// number, its parameter and the copy-data number (three 32-bit big-endian
// words) and the data; an answer frame holds the copy-data number (one
// word) and the data. A request that gets no answer is answered with an
// empty frame, so the sender is released at once.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;

inline constexpr quint32 kMsgCopyData = 0x004A;    // the copy-data message
inline constexpr quint32 kMsgOpenMessenger = 0x048A;
// A package file handed to a second start of the program: the data is the
// file's absolute path in UTF-8; answered with dwData 1 when taken.
inline constexpr quint32 kMsgPackageFile = 0x0489;

struct TRemoteRequest {
    quint32 Message = 0;
    quint32 Param = 0;
    quint32 DwData = 0;
    QByteArray Data;
};

struct TRemoteAnswer {
    quint32 DwData = 0;
    QByteArray Data;
};

// The socket name for a program directory.
QString RemoteServerName(const QString& appDir);

class TRemoteControl : public QObject {
public:
    explicit TRemoteControl(QObject* parent = nullptr);
    ~TRemoteControl() override;
    // Listens under the name of the program directory; false (with a
    // diagnostic) when that fails.
    bool Listen(const QString& appDir);
    void Close();

    // The handler answers a request, or returns nothing.
    std::function<std::optional<TRemoteAnswer>(const TRemoteRequest& request)> OnRequest;

private:
    void onConnection();
    QLocalServer* FServer = nullptr;
};

// Sends one request to the client of a program directory and waits for its
// answer (for tools and tests). False when no client answers in time.
bool SendRemoteRequest(const QString& appDir, const TRemoteRequest& request, TRemoteAnswer* answer,
                       int timeoutMs = 5000, QString* error = nullptr);
