#pragma once
// The small layer that answers what the client asks of the operating system:
// screen depth and size, sound devices, the platform family. Tests install a
// fake through SetPlatform.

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
};

TPlatform& Platform();
// Replaces the platform for tests; nullptr restores the real one. The caller
// keeps ownership.
void SetPlatform(TPlatform* platform);
