// The client's entry point. Until the main window lands this runs the
// installation checks over the program tree and reports what it found.

#include "config/appdir.h"
#include "config/checks.h"
#include "config/ini.h"
#include "config/lang.h"
#include "config/version.h"

#include <QApplication>
#include <QFileInfo>
#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    InitAppDir(app.arguments());
    std::printf("Talvo %d.%d.%d build %d (%s)\nprogram directory: %s\n", TALVO_VERSION_MAJOR, TALVO_VERSION_MINOR,
                TALVO_VERSION_PATCH, TALVO_BUILD, TALVO_BUILD_TAG, qPrintable(AppDir()));
    if (!QFileInfo::exists(TalvoIniPath())) {
        std::printf("talvo.ini is missing\n");
        return 1;
    }
    std::printf("directories: %d\nlanguage: %d\nskin: %d\nuser list created: %d\nscreen ok: %d\nsound device: %d\n",
                CheckDirectories(), CheckLanguage(), CheckSkin(), EnsureUserList(), int(CheckScreenSize()),
                int(CheckSoundDevice()));
    if (OpenLanguage(IniReadString(QStringLiteral("Client"), QStringLiteral("Language"))))
        std::printf("language database: %s\n", qPrintable(LanguageFilePath(IniReadString(QStringLiteral("Client"), QStringLiteral("Language")))));
    return 0;
}
