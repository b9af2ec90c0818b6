#include "server/tlschannel.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstring>

// The library reads from and writes to the channel's current buffers
// through a BIO of our own: no copy of the bytes is kept between calls
// (a memory BIO would keep its largest buffer for the life of the
// connection).
struct TTlsChannelBio {
    static TTlsChannel* channel(BIO* bio) { return static_cast<TTlsChannel*>(BIO_get_data(bio)); }

    static int write(BIO* bio, const char* data, int size)
    {
        BIO_clear_retry_flags(bio);
        TTlsChannel* c = channel(bio);
        if (!c || !c->FOut || size < 0)
            return -1;
        c->FOut->append(data, size);
        return size;
    }

    static int read(BIO* bio, char* data, int size)
    {
        BIO_clear_retry_flags(bio);
        TTlsChannel* c = channel(bio);
        if (!c || c->FInLeft <= 0 || size <= 0) {
            // Nothing more now: the library waits for the next Receive.
            BIO_set_retry_read(bio);
            return -1;
        }
        const int n = int(std::min<qsizetype>(c->FInLeft, size));
        std::memcpy(data, c->FIn, size_t(n));
        c->FIn += n;
        c->FInLeft -= n;
        return n;
    }

    static long ctrl(BIO*, int cmd, long, void*)
    {
        // Writes are complete when they return; nothing else applies.
        return cmd == BIO_CTRL_FLUSH ? 1 : 0;
    }

    static int create(BIO* bio)
    {
        BIO_set_init(bio, 1);
        return 1;
    }

    static int destroy(BIO* bio)
    {
        BIO_set_data(bio, nullptr);
        return 1;
    }

    static BIO_METHOD* method()
    {
        static BIO_METHOD* const m = [] {
            BIO_METHOD* meth = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "talvo connection");
            BIO_meth_set_write(meth, write);
            BIO_meth_set_read(meth, read);
            BIO_meth_set_ctrl(meth, ctrl);
            BIO_meth_set_create(meth, create);
            BIO_meth_set_destroy(meth, destroy);
            return meth;
        }();
        return m;
    }
};

namespace {
// Points the channel at the caller's buffers for one call, and away again.
struct TCallScope {
    const char*& In;
    qsizetype& InLeft;
    QByteArray*& Out;
    ~TCallScope()
    {
        In = nullptr;
        InLeft = 0;
        Out = nullptr;
    }
};
} // namespace

TTlsChannel::TTlsChannel(SSL_CTX* context)
{
    FSsl = context ? SSL_new(context) : nullptr;
    if (!FSsl) {
        FFailed = true;
        FError = QStringLiteral("no TLS context");
        ERR_clear_error();
        return;
    }
    BIO* bio = BIO_new(TTlsChannelBio::method());
    BIO_set_data(bio, this);
    // One BIO both ways: the library takes one reference for both.
    SSL_set_bio(FSsl, bio, bio);
    SSL_set_accept_state(FSsl);
}

TTlsChannel::~TTlsChannel()
{
    SSL_free(FSsl);
}

TTlsChannel::TResult TTlsChannel::fail(const char* during, int sslError)
{
    FFailed = true;
    QString why;
    const unsigned long code = ERR_peek_last_error();
    if (sslError == SSL_ERROR_SSL && code != 0) {
        const char* reason = ERR_reason_error_string(code);
        why = reason ? QString::fromLatin1(reason) : QStringLiteral("error %1").arg(code, 0, 16);
    } else if (sslError == SSL_ERROR_SYSCALL) {
        why = QStringLiteral("unexpected end of the stream");
    } else {
        why = QStringLiteral("error %1").arg(sslError);
    }
    ERR_clear_error();
    FError = QStringLiteral("TLS %1 failed: %2").arg(QLatin1String(during), why);
    return rFailed;
}

TTlsChannel::TResult TTlsChannel::Receive(const QByteArray& received, QByteArray& plain, QByteArray& out)
{
    if (FFailed)
        return rFailed;
    TCallScope scope{FIn, FInLeft, FOut};
    FIn = received.constData();
    FInLeft = received.size();
    FOut = &out;
    if (!FEstablished) {
        const int r = SSL_do_handshake(FSsl);
        if (r != 1) {
            const int e = SSL_get_error(FSsl, r);
            if (e == SSL_ERROR_WANT_READ)
                return rOk;
            return fail("handshake", e);
        }
        FEstablished = true;
    }
    // Records that came with the end of the handshake, or after it; the
    // loop ends when every received byte was taken.
    char buffer[16 * 1024];
    for (;;) {
        const int n = SSL_read(FSsl, buffer, int(sizeof buffer));
        if (n > 0) {
            plain.append(buffer, n);
            continue;
        }
        const int e = SSL_get_error(FSsl, n);
        if (e == SSL_ERROR_WANT_READ)
            return rOk;
        if (e == SSL_ERROR_ZERO_RETURN)
            return rClosed;
        return fail("read", e);
    }
}

bool TTlsChannel::Send(const QByteArray& plain, QByteArray& out)
{
    if (FFailed || !FEstablished || FShutdown)
        return false;
    if (plain.isEmpty())
        return true;
    TCallScope scope{FIn, FInLeft, FOut};
    FOut = &out;
    const int n = SSL_write(FSsl, plain.constData(), int(plain.size()));
    if (n != plain.size()) {
        fail("write", SSL_get_error(FSsl, n));
        return false;
    }
    return true;
}

void TTlsChannel::Shutdown(QByteArray& out)
{
    if (FFailed || !FEstablished || FShutdown)
        return;
    FShutdown = true;
    TCallScope scope{FIn, FInLeft, FOut};
    FOut = &out;
    SSL_shutdown(FSsl);
    ERR_clear_error();
}

QString TTlsChannel::Description() const
{
    if (!FSsl || !FEstablished)
        return {};
    return QStringLiteral("%1 %2").arg(QLatin1String(SSL_get_version(FSsl)), QLatin1String(SSL_get_cipher_name(FSsl)));
}
