/*
 * Builds a throw-away program tree for main-window tests and installs a fixed screen as the global
 * platform. The constructor registers TestScreen through SetPlatform, then copies language, skin
 * and media files and the shipped ini from the source tree. The destructor closes skin and
 * language and unregisters the platform. WriteAliceAccount writes the demo account into the ini
 * the constructor placed.
 */
#pragma once
// A complete program tree for main-window tests: the shipped talvo.ini,
// language files and skins copied from the source tree, every directory,
// and a screen of our choosing.

#include "config/ini.h"
#include "config/lang.h"
#include "config/skinconfig.h"
#include "platform/platform.h"
#include "testtree.h"

#include "testpaths.h"
#include <QDirIterator>
#include <QFile>

// A platform with fixed answers that reports no wave output device; a test may change Info and Id
// before the program reads them.
class TestScreen : public TPlatform {
public:
    TScreenInfo Screen() const override { return Info; }
    int WaveOutDeviceCount() const override { return 0; }
    int PlatformId() const override { return Id; }
    TScreenInfo Info{24, 1, 1280, 1024};
    int Id = 2;
};

class ClientTree : public TestTree {
public:
    ClientTree()
    {
        // Screen is already constructed at this point. The destructor resets the platform to
        // nullptr, so nothing keeps pointing at it once the tree is gone.
        SetPlatform(&Screen);
        copy(QStringLiteral("data/lang"), QStringLiteral("lang"));
        copy(QStringLiteral("data/skins"), QStringLiteral("skins"));
        copy(QStringLiteral("data/media"), QStringLiteral("media"));
        // The remaining folders of the program tree, created empty.
        for (const char* d : {"db", "files", "html", "avatar", "modules"})
            mkdir(QLatin1String(d));
        QFile ini((TestSourceDir() + QStringLiteral("/data/talvo.ini")));
        ini.open(QIODevice::ReadOnly);
        write(QStringLiteral("talvo.ini"), ini.readAll());
    }
    ~ClientTree()
    {
        CloseSkin();
        CloseLanguage();
        SetPlatform(nullptr);
    }
    void copy(const QString& from, const QString& to)
    {
        // Files keep their place below the source folder: "data/lang/x/y" lands at "lang/x/y",
        // since f.mid(src.size()) starts with "/". Files that cannot be opened are skipped without
        // notice.
        const QString src = (TestSourceDir() + QStringLiteral("/")) + from;
        QDirIterator it(src, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            QFile in(f);
            if (in.open(QIODevice::ReadOnly))
                write(to + f.mid(src.size()), in.readAll());
        }
    }
    // The demo account alice, logging in at the account server on
    // address:loginPort, with peers on bind:peerPort and a poll a second.
    void WriteAliceAccount(const QString& address, quint16 loginPort, quint16 peerPort, const QString& bind)
    {
        IniWriteInteger(QStringLiteral("Profile"), QStringLiteral("TID"), 100000);
        IniWriteString(QStringLiteral("Profile"), QStringLiteral("Nick"), QStringLiteral("alice"));
        IniWriteScrambled(QStringLiteral("Profile"), QStringLiteral("Password"), QStringLiteral("alice1"));
        IniWriteScrambled(QStringLiteral("Client"), QStringLiteral("IP"), address);
        IniWriteScrambled(QStringLiteral("Client"), QStringLiteral("Port"), QString::number(loginPort));
        IniWriteString(QStringLiteral("Client"), QStringLiteral("PeerPort"), QString::number(peerPort));
        IniWriteString(QStringLiteral("Client"), QStringLiteral("BindAddress"), bind);
        IniWriteInteger(QStringLiteral("Client"), QStringLiteral("BuddyInterval"), 1000);
    }
    TestScreen Screen;
};
