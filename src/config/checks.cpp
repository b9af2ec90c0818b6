#include "config/checks.h"

#include "config/accountserver.h"
#include "config/appdir.h"
#include "config/codec.h"
#include "config/diag.h"
#include "config/dformat.h"
#include "config/fileutil.h"
#include "config/ini.h"
#include "config/inifile.h"
#include "config/lang.h"
#include "config/notify.h"
#include "config/skinconfig.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

namespace {
bool dirExists(const QString& rel)
{
    return QFileInfo(AppDir() + rel).isDir();
}

bool isUIntInRange(const QString& s, int lo, int hi)
{
    if (s.isEmpty() || s.size() > 6)
        return false;
    for (QChar c : s)
        if (!c.isDigit() || c.unicode() > '9')
            return false;
    const int v = s.toInt();
    return v >= lo && v <= hi;
}
}  // namespace

bool CheckColorDepth()
{
    const TScreenInfo s = Platform().Screen();
    const int bits = s.BitsPerPixel * s.Planes;
    return bits != 1 && bits != 4;
}

bool CheckPlatform()
{
    return Platform().PlatformId() != 0;
}

bool CheckScreenSize()
{
    const TScreenInfo s = Platform().Screen();
    return !(s.Width < 800 || s.Height < 600);
}

bool CheckSoundDevice()
{
    return Platform().WaveOutDeviceCount() > 0;
}

int CheckDirectories()
{
    int result = 0;
    if (!dirExists(QStringLiteral("db"))) {
        QDir().mkpath(AppDir() + QStringLiteral("db"));
        result = 2;
    }
    if (!dirExists(QStringLiteral("modules"))) {
        QDir().mkpath(AppDir() + QStringLiteral("modules"));
        result = 3;
    } else if (!dirExists(QStringLiteral("skins"))) {
        result = -3;
    } else if (!dirExists(QStringLiteral("avatar"))) {
        result = -1;
    } else if (!dirExists(QStringLiteral("html"))) {
        result = -4;
    } else if (!dirExists(QStringLiteral("files"))) {
        result = 1;
    }
    if (!dirExists(QStringLiteral("lang")))
        result = -2;
    return result;
}

int CheckSkin()
{
    const bool keyExists = IniValueExists(QStringLiteral("Skin"), QStringLiteral("Skin"));
    const QString skin = IniReadString(QStringLiteral("Skin"), QStringLiteral("Skin"));
    if (!dirExists(QStringLiteral("skins")))
        return -3;
    if (QFileInfo(SkinDescriptionPath(skin)).isFile())
        return keyExists ? 0 : -1;
    const QString def = QLatin1String(kDefaultSkin);
    if (QFileInfo(SkinDescriptionPath(def)).isFile()) {
        IniWriteString(QStringLiteral("Skin"), QStringLiteral("Skin"), def);
        return 1;
    }
    return -2;
}

int EnsureUserList()
{
    const QString path = AppDir() + QStringLiteral("db/userlist.dat");
    if (QFileInfo::exists(path))
        return 0;
    WriteFileAtomic(path, QByteArray());
    return 1;
}

int CheckLanguage()
{
    const QString lang = IniReadString(QStringLiteral("Client"), QStringLiteral("Language"));
    if (!dirExists(QStringLiteral("lang")))
        return -2;
    if (QFileInfo(LanguageFilePath(lang)).isFile())
        return 0;
    if (QFileInfo(LanguageFilePath(QStringLiteral("english"))).isFile()) {
        IniWriteString(QStringLiteral("Client"), QStringLiteral("Language"), QStringLiteral("english"));
        return 1;
    }
    return -1;
}

void CheckProfile()
{
    const QString addr = GetServerAddress();
    bool addrOk = true;
    for (int i = 0; i < 4; ++i)
        if (!isUIntInRange(addr.section(u'.', i, i), 0, 255))
            addrOk = false;
    if (!addrOk)
        ResetServerAddress();

    const QString port = GetServerPort();
    if (!isUIntInRange(port, 0, 65535))
        ResetServerPort();

    const QString profile = QStringLiteral("Profile"), irc = QStringLiteral("IRC");
    const bool hasProfile = IniValueExists(profile, QStringLiteral("Email"));
    const bool hasIrc = IniValueExists(irc, QStringLiteral("EMail"));
    if (!hasProfile && hasIrc)
        IniWriteString(profile, QStringLiteral("Email"), IniReadString(irc, QStringLiteral("EMail")));
    else if (hasProfile && !hasIrc)
        IniWriteString(irc, QStringLiteral("EMail"), IniReadString(profile, QStringLiteral("Email")));
}

int CheckAvatarFolder(const QString& name)
{
    if (!IsPlainFileName(name))
        return -1;
    const QString folder = FindFileCI(AppDir(), QStringLiteral("avatar/") + name);
    if (!QFileInfo(folder).isDir())
        return -1;
    const QFileInfo tai(FindFileCI(folder, name + QStringLiteral(".tai")));
    if (!tai.isFile())
        return -2;
    return IsWriteProtected(tai.filePath()) ? 1 : 0;
}

int CheckAvatarFile(const QString& name)
{
    if (!IsPlainFileName(name))
        return -1;
    const QString folder = FindFileCI(AppDir(), QStringLiteral("avatar/") + name) + u'/';
    const QString taiPath = FindFileCI(folder, name + QStringLiteral(".tai"));
    TIniFile tai(taiPath);
    const QStringList sections = tai.ReadSections();
    if (sections.isEmpty())
        return -1;

    int result = 0;
    bool hasIdle = false;
    // The backup is built afresh from the good sections of this check and
    // written once, so sections dropped earlier cannot come back with it.
    QByteArray backup;
    for (const QString& s : sections) {
        if (s.toUpper() == QLatin1String("IDLE"))
            hasIdle = true;
        bool bad = false;
        const QString framesText = tai.ReadString(s, QStringLiteral("Frames"));
        const QStringList frames = framesText.split(u',', Qt::SkipEmptyParts);
        if (frames.isEmpty())
            bad = true;
        for (const QString& f : frames) {
            const QString file = s + (QStringLiteral("00") + f.trimmed()).right(2) + QStringLiteral(".bmp");
            if (!QFileInfo(FindFileCI(folder, file)).isFile()) {
                NotifyPopup(file + QStringLiteral(" existiert nicht !"));
                bad = true;
            }
        }
        int interval = tai.ReadInteger(s, QStringLiteral("Interval"), -1);
        if (interval < 0) {
            interval = 100;
            tai.WriteInteger(s, QStringLiteral("Interval"), interval);
        }
        if (bad) {
            result = 1;
            continue;
        }
        backup += '[' + ToAnsi(s) + "]\r\nFrames=" + ToAnsi(framesText) + "\r\n";
        if (tai.ValueExists(s, QStringLiteral("Keywords")))
            backup += "Keywords=" + ToAnsi(tai.ReadString(s, QStringLiteral("Keywords"))) + "\r\n";
        backup += "Interval=" + QByteArray::number(interval) + "\r\n\r\n";
    }

    const QString base = QFileInfo(taiPath).path() + u'/' + QFileInfo(taiPath).completeBaseName();
    const QString backupPath = base + QStringLiteral(".ta~");
    bool copyFailed = false;
    if (!WriteFileAtomic(backupPath, backup)) {
        copyFailed = true;
        NotifyError(232001,
                    QStringLiteral("Write protected .tai files can't be checked correctly. If you want to use such a "
                                   "file it can cause your system to run instabil."),
                    QStringLiteral("CheckAvatar"));
        result = 1;
    }

    if (result != 0 && !copyFailed) {
        const QString tmp = base + QStringLiteral(".ta");
        QFile::remove(tmp);
        if (!QFile::rename(taiPath, tmp) || !QFile::rename(backupPath, taiPath) || !QFile::rename(tmp, backupPath))
            DebugOut(QStringLiteral("CheckAvatarFile: could not swap %1 with its backup").arg(taiPath));
    }
    if (copyFailed)
        result = 2;
    if (!hasIdle)
        result = -2;
    return result;
}

int CheckSkinBitmaps(const QString& skin, bool silent)
{
    const QString tsiPath = SkinDescriptionPath(skin);
    if (!QFileInfo(tsiPath).isFile()) {
        DebugOut(QStringLiteral("CheckSkinBitmaps: %1 not found").arg(tsiPath));
        return -1;
    }
    const QString folder = QFileInfo(tsiPath).path() + u'/';
    const TMemIniFile tsi(tsiPath);
    static const char* const kSections[] = {"Messenger", "Channels", "Modules", "News", "Options", "UserlistUp",
                                            "UserlistDown", "Connect", "DisConnect", "Minimize", "Maximize", "Close"};
    static const char* const kPrefixes[] = {"Off", "Over", "Click"};
    for (const char* sec : kSections) {
        const QString section = QLatin1String(sec);
        const int height = tsi.ReadInteger(section, QStringLiteral("Height"), 0);
        const int width = tsi.ReadInteger(section, QStringLiteral("Width"), 0);
        for (const char* pre : kPrefixes) {
            for (int i = 1;; ++i) {
                const QString key = QLatin1String(pre) + QString::number(i);
                if (!tsi.ValueExists(section, key))
                    break;
                const QString file = tsi.ReadString(section, key);
                const QSize actual = QImageReader(FindFileCI(folder, file)).size();
                const bool heightBad = actual.height() != height;
                if (!heightBad && actual.width() == width)
                    continue;
                if (!silent) {
                    if (heightBad) {
                        NotifyMessage(DFormat(LangText(QStringLiteral("checks"), 1),
                                              {skin, section, file, height, actual.height()}));
                        DebugOut(QStringLiteral("In Skin %1, Section %2, BMP: %3 stimmt die Höhenangabe nicht "
                                                "überein.\r\nIni: %4 BMP:%5")
                                     .arg(skin, section, file)
                                     .arg(height)
                                     .arg(actual.height()));
                    } else {
                        NotifyMessage(DFormat(LangText(QStringLiteral("checks"), 2),
                                              {skin, section, file, width, actual.width()}));
                    }
                }
                return -1;
            }
        }
    }
    return 0;
}

int CheckEmailAddress(const QString& text)
{
    const qsizetype at = text.indexOf(u'@') + 1;
    const qsizetype dot = text.indexOf(u'.') + 1;
    if (at > 1 && dot > 3 && !text.contains(u' '))
        return 0;
    return -2;
}
