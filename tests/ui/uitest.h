/*
 * Building a UiTree points the platform layer at its own FakeScreen, writes talvo.ini and a small
 * English language file, and copies the skin files from the source tree. Only then does it open
 * the language and the skin, in that order. The destructor closes the skin and the language and
 * sets the platform back to null. The platform holds a pointer to the Screen member, so that
 * pointer is cleared before the member is destroyed.
 */
#pragma once
// A program tree for widget tests: talvo.ini, a language database with the
// texts the boxes use, the shipped skins copied from the source tree, a
// screen size of our choosing, and the current skin opened.

#include "config/lang.h"
#include "config/skinconfig.h"
#include "platform/platform.h"
#include "testtree.h"

#include "testpaths.h"
#include <QDirIterator>
#include <QFile>

// Info is public, so a test can give the widgets another screen by changing it; no wave-out
// devices are reported.
class FakeScreen : public TPlatform {
public:
    TScreenInfo Screen() const override { return Info; }
    int WaveOutDeviceCount() const override { return 0; }
    TScreenInfo Info{24, 1, 1024, 768};
};

class UiTree : public TestTree {
public:
    explicit UiTree(const QString& skin = QStringLiteral("Talvo"))
    {
        SetPlatform(&Screen);
        write(QStringLiteral("talvo.ini"),
              "[Client]\r\nLanguage=english\r\n[Skin]\r\nSkin=" + skin.toLatin1() + "\r\n");
        write(QStringLiteral("lang/english.tli"),
              "[NDialog]\r\n1=OK\r\n2=Yes\r\n3=No\r\n4=Cancel\r\n5=Retry\r\n6=Abort\r\n7=Unknown buttons\r\n"
              "8=Please report\r\n"
              "[NMessage]\r\n1=OK\r\n2=Cancel\r\n3=Message\r\n"
              "[errors]\r\nT1=\"Unknown error \"\r\nHeader0=Error\r\nHeader1=Question\r\nHeader2=Problem\r\n"
              "Header3=Retry?\r\nHeader4=H4\r\nHeader5=Failure\r\n104001=Critical thing\r\n221101=Ask thing\r\n"
              "100201=Confirm thing\r\n107001=Seven\r\n100901=Nine\r\n"
              "[About]\r\nL0=first\r\nL1=second\r\nL3=fourth\r\n"
              "[Maximized]\r\n0=Internet time\r\n1=Cascade\r\n2=Tile\r\n3=Chats\r\n4=Rooms\r\n5=Modules\r\n");
        OpenLanguage(QStringLiteral("english"));
        copySkins();
        // Opened only after copySkins, since the skin's files come from that copy.
        OpenSkin(skin);
        ResolveChatColors();
    }
    ~UiTree()
    {
        CloseSkin();
        CloseLanguage();
        SetPlatform(nullptr);
    }
    void copySkins()
    {
        const QString src = (TestSourceDir() + QStringLiteral("/data/skins"));
        // Each file keeps its path below data/skins, so data/skins/Talvo/a.ini lands at
        // skins/Talvo/a.ini; a file that cannot be opened is skipped without a report.
        QDirIterator it(src, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString f = it.next();
            const QString rel = QStringLiteral("skins") + f.mid(src.size());
            QFile in(f);
            if (in.open(QIODevice::ReadOnly))
                write(rel, in.readAll());
        }
    }
    FakeScreen Screen;
};
