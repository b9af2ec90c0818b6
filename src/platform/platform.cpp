/*
 * Implements the real TPlatform queries over Qt and Linux interfaces: screen, audio outputs, the
 * IPv4 source address, /proc memory and CPU text, a measured CPU clock and the system version. It
 * also holds free parsers for that /proc text. Platform() returns the object installed with
 * SetPlatform when one is set, otherwise the built-in instance, so callers can swap in a
 * substitute and restore the real one by passing null.
 */
#include "platform/platform.h"

#include <QAudioDevice>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QOperatingSystemVersion>
#include <QScreen>
#include <QSysInfo>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace {
TPlatform g_real;
TPlatform* g_current = nullptr;
} // namespace

TScreenInfo TPlatform::Screen() const
{
    TScreenInfo info;
    // Without a GUI application, or with no primary screen, the default-constructed info is
    // returned.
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
    ::inet_pton(AF_INET, "192.0.2.1", &dst.sin_addr); // documentation address, never reached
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

namespace {
QByteArray readProcFile(const char* path)
{
    // /proc files report a size of 0: read until the end.
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QByteArray cpuInfoValue(const QByteArray& cpuinfo, const QByteArray& name)
{
    // The first line whose trimmed name matches wins, so on a multi-core machine the first listed
    // processor's value is returned; a line starting with a colon is skipped.
    for (const QByteArray& line : cpuinfo.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed() == name)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}
} // namespace

QByteArray TPlatform::MemInfo() const
{
    return readProcFile("/proc/meminfo");
}

QByteArray TPlatform::CpuInfo() const
{
    return readProcFile("/proc/cpuinfo");
}

int TPlatform::MeasureCpuMHz() const
{
#if defined(__x86_64__) || defined(__i386__)
    // The time-stamp counter against the monotonic clock: the sleep's
    // length is measured, so a late wake-up (the priority stays as it is)
    // does not skew the result.
    QThread::msleep(10);
    QElapsedTimer clock;
    clock.start();
    const quint64 start = __rdtsc();
    QThread::msleep(500);
    const quint64 ticks = __rdtsc() - start;
    const qint64 ns = clock.nsecsElapsed();
    // Ticks per nanosecond times 1000 give MHz: 1.5e9 ticks over 5e8 ns is 3000. Without a usable
    // counter or elapsed time, the cpuinfo figure is used instead.
    if (ns > 0 && ticks > 0)
        return int(double(ticks) * 1000.0 / double(ns));
#endif
    return CpuInfoMHz(CpuInfo());
}

QString TPlatform::SystemVersion() const
{
    const QOperatingSystemVersion v = QOperatingSystemVersion::current();
    const QStringList kernel = QSysInfo::kernelVersion().split(u'.');
    // A negative OS version field falls back to the kernel's, so kernel 6.8.12 of type linux
    // yields "Linux Version 6.8 Build 12"; a third field such as 0-generic does not parse and
    // gives build 0.
    const int major = v.majorVersion() >= 0 ? v.majorVersion() : kernel.value(0).toInt();
    const int minor = v.minorVersion() >= 0 ? v.minorVersion() : kernel.value(1).toInt();
    return QSysInfo::kernelType().left(1).toUpper() + QSysInfo::kernelType().mid(1) +
           QStringLiteral(" Version %1.%2 Build %3").arg(major).arg(minor).arg(kernel.value(2).toInt() & 0xffff);
}

qint64 MemTotalBytes(const QByteArray& meminfo)
{
    for (const QByteArray& line : meminfo.split('\n')) {
        if (!line.startsWith("MemTotal:"))
            continue;
        // For "MemTotal:  16303452 kB" the number is 16303452 and kB multiplies it by 1024. A
        // missing unit leaves the value as bytes, and an unparsable or negative value, or no
        // MemTotal line, gives 0.
        const QList<QByteArray> parts = line.mid(9).simplified().split(' ');
        bool ok = false;
        const qint64 n = parts.value(0).toLongLong(&ok);
        if (!ok || n < 0)
            return 0;
        const QByteArray unit = parts.value(1).toLower();
        return unit == "kb" ? n * 1024 : unit == "mb" ? n * 1024 * 1024 : n;
    }
    return 0;
}

QString ProcessorName(const QByteArray& cpuinfo)
{
    QStringList parts;
    // Vendor and model are joined by a space and missing ones are dropped, so when neither is
    // present the name is empty.
    for (const char* name : {"vendor_id", "model name"}) {
        const QByteArray v = cpuInfoValue(cpuinfo, name);
        if (!v.isEmpty())
            parts << QString::fromUtf8(v).simplified();
    }
    return parts.join(u' ');
}

int CpuInfoMHz(const QByteArray& cpuinfo)
{
    // A missing or non-numeric cpu MHz entry converts to 0, and fractions are truncated.
    return int(cpuInfoValue(cpuinfo, "cpu MHz").toDouble());
}

TPlatform& Platform()
{
    // A null current pointer, the initial state or the state after SetPlatform(nullptr), selects
    // the built-in instance.
    return g_current ? *g_current : g_real;
}

void SetPlatform(TPlatform* platform)
{
    g_current = platform;
}
