#include "platform/platform.h"

#include <QAudioDevice>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QScreen>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
TPlatform g_real;
TPlatform* g_current = nullptr;
}  // namespace

TScreenInfo TPlatform::Screen() const
{
    TScreenInfo info;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return info;
    const QScreen* s = QGuiApplication::primaryScreen();
    if (!s)
        return info;
    info.BitsPerPixel = s->depth();
    info.Planes = 1;
    info.Width = s->size().width();
    info.Height = s->size().height();
    return info;
}

int TPlatform::WaveOutDeviceCount() const
{
    return int(QMediaDevices::audioOutputs().size());
}

int TPlatform::PlatformId() const
{
    return 2;
}

QStringList TPlatform::LocalAddresses() const
{
    // Connecting a datagram socket sends nothing; it only makes the system
    // pick the route and the source address.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return {};
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(53);
    ::inet_pton(AF_INET, "192.0.2.1", &dst.sin_addr);  // documentation address, never reached
    QStringList out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0) {
        sockaddr_in local{};
        socklen_t len = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_addr.s_addr != 0) {
            char buf[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &local.sin_addr, buf, sizeof buf);
            out << QString::fromLatin1(buf);
        }
    }
    ::close(fd);
    return out;
}

QStringList TPlatform::ActiveDialUpConnections() const
{
    return {};
}

TPlatform& Platform()
{
    return g_current ? *g_current : g_real;
}

void SetPlatform(TPlatform* platform)
{
    g_current = platform;
}
