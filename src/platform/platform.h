#pragma once
// The small layer that answers what the client asks of the operating system:
// screen depth and size, sound devices, the platform family. Tests install a
// fake through SetPlatform.

#include <QString>
#include <QStringList>

struct TScreenInfo {
    int BitsPerPixel = 0;
    int Planes = 1;
    int Width = 0;
    int Height = 0;
};

class TPlatform {
public:
    virtual ~TPlatform() = default;
    // The primary screen; all zero when there is no display.
    virtual TScreenInfo Screen() const;
    // Number of sound output devices.
    virtual int WaveOutDeviceCount() const;
    // 0 = the 16-bit Win32s family the client never ran on, 2 = a full
    // 32-bit system (every platform this build runs on).
    virtual int PlatformId() const;
    // The machine's own addresses towards the internet: the IPv4 source
    // address the system would use for a public destination (one address
    // when a route exists, none without). This stands in for the addresses
    // of the machine's host name, which list the connected interfaces.
    virtual QStringList LocalAddresses() const;
    // Names of the active dial-up connections; there are none on the
    // platforms we build for.
    virtual QStringList ActiveDialUpConnections() const;

    // Technical data for the own profile.
    // The text of /proc/meminfo (empty when it cannot be read).
    virtual QByteArray MemInfo() const;
    // The text of /proc/cpuinfo (empty when it cannot be read).
    virtual QByteArray CpuInfo() const;
    // The processor's clock in MHz, measured over about half a second
    // without touching the process's or thread's priority; 0 when unknown.
    virtual int MeasureCpuMHz() const;
    // "Linux Version 6.1 Build 0"-like text of the running system.
    virtual QString SystemVersion() const;
};

// MemTotal of a /proc/meminfo text in bytes; 0 when missing.
qint64 MemTotalBytes(const QByteArray& meminfo);
// Vendor and model of the first processor of a /proc/cpuinfo text, joined by
// a blank ("GenuineIntel Intel(R) Core(TM) ..."); empty when missing.
QString ProcessorName(const QByteArray& cpuinfo);
// The first "cpu MHz" of a /proc/cpuinfo text, truncated; 0 when missing.
int CpuInfoMHz(const QByteArray& cpuinfo);

TPlatform& Platform();
// Replaces the platform for tests; nullptr restores the real one. The caller
// keeps ownership.
void SetPlatform(TPlatform* platform);
