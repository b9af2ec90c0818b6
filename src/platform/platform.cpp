#include "platform/platform.h"

#include <QAudioDevice>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QScreen>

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

TPlatform& Platform()
{
    return g_current ? *g_current : g_real;
}

void SetPlatform(TPlatform* platform)
{
    g_current = platform;
}
