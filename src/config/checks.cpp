/*
 * Runs installation checks over the program tree and the settings, returns the codes callers
 * switch on, and repairs what it can. It creates missing db/ and modules/ folders and resets
 * unusable skin, language, server and e-mail settings. Avatars go through two passes. reviewAvatar
 * reads a description and judges each section without writing anything. CheckAvatarFile then
 * writes missing intervals, builds a backup from the good sections and swaps it in, while
 * VerifyAvatarFile only reports what that would change. The renames of the swap go through a
 * replaceable function, so a test can make any step fail.
 */
#include "config/checks.h"

#include "config/accountserver.h"
#include "config/appdir.h"
#include "config/avatarfiles.h"
#include "config/codec.h"
#include "config/dformat.h"
#include "config/diag.h"
#include "config/fileutil.h"
#include "config/ini.h"
#include "config/inifile.h"
#include "config/lang.h"
#include "config/notify.h"
#include "config/settings.h"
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

// At most six characters, all ASCII digits, so toInt cannot overflow. isDigit alone would let
// other scripts' digits through, hence the '9' bound. "00255" passes as 255.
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
} // namespace

bool CheckColorDepth()
{
    const TScreenInfo s = Platform().Screen();
    // The depth is bits per pixel times planes, so a 4-plane, 1-bit screen gives 4 and fails just
    // like a 4-bit one.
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
    // db/ is checked on its own: its 2 survives only when no later branch sets a code.
    if (!dirExists(QStringLiteral("db"))) {
        QDir().mkpath(AppDir() + QStringLiteral("db"));
        result = 2;
    }
    // The other folders are tested only when modules/ already existed, and only the first missing
    // one sets the code. Creating modules/ returns 3 without looking at skins/, avatar/, html/ or
    // files/.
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
    // Checked last, so a missing lang/ overrides every other code, even after db/ or modules/ was
    // created.
    if (!dirExists(QStringLiteral("lang")))
        result = -2;
    return result;
}

int CheckSkin()
{
    // Whether the key is set at all decides between 0 and -1 when the skin's description is found.
    const bool keyExists = Settings::Skin.Exists();
    const QString skin = Settings::Skin.String();
    if (!dirExists(QStringLiteral("skins")))
        return -3;
    if (QFileInfo(SkinDescriptionPath(skin)).isFile())
        return keyExists ? 0 : -1;
    const QString def = QLatin1String(kDefaultSkin);
    if (QFileInfo(SkinDescriptionPath(def)).isFile()) {
        Settings::Skin.WriteString(def);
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
    // A missing key is repaired (written), not just read as its default.
    const QString lang = Settings::Language.StringOr(QString());
    if (!dirExists(QStringLiteral("lang")))
        return -2;
    if (QFileInfo(LanguageFilePath(lang)).isFile())
        return 0;
    if (QFileInfo(LanguageFilePath(QStringLiteral("english"))).isFile()) {
        Settings::Language.WriteString(Settings::Language.DefaultText());
        return 1;
    }
    return -1;
}

void CheckProfile()
{
    const QString addr = GetServerAddress();
    bool addrOk = true;
    // Each of the first four dot-separated parts must be a number from 0 to 255. "10.0.0" fails
    // because its fourth section is empty.
    for (int i = 0; i < 4; ++i)
        if (!isUIntInRange(addr.section(u'.', i, i), 0, 255))
            addrOk = false;
    if (!addrOk)
        ResetServerAddress();

    const QString port = GetServerPort();
    // Port 0 is accepted, but "65536" or "80a" resets the port to the default.
    if (!isUIntInRange(port, 0, 65535))
        ResetServerPort();

    const bool hasProfile = Settings::ProfileEMail.Exists();
    const bool hasIrc = Settings::IrcEMail.Exists();
    // Copies whichever e-mail setting exists into the missing one; when both or neither exist,
    // nothing is written.
    if (!hasProfile && hasIrc)
        Settings::ProfileEMail.WriteString(Settings::IrcEMail.String());
    else if (hasProfile && !hasIrc)
        Settings::IrcEMail.WriteString(Settings::ProfileEMail.String());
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

namespace {
TRenameFile& swapRename()
{
    // A function-local static, so the replaceable rename exists on first use; an empty function
    // means plain QFile::rename.
    static TRenameFile rename;
    return rename;
}

bool renameFile(const QString& from, const QString& to)
{
    return swapRename() ? swapRename()(from, to) : QFile::rename(from, to);
}

// One section of the description as read, together with the review's verdict on it.
struct AvatarSection {
    QString Name;
    QString Frames;    // as the description has it
    int Interval = -1; // -1: missing or negative, to be repaired
    bool Bad = false;
};

struct AvatarReview {
    QString TaiPath;
    QList<AvatarSection> Sections;
    bool HasIdle = false;
    QStringList Complaints; // what the user is told, one popup each
};

// Reads the description and judges every section against its frames and the
// limits of one avatar. Writes nothing.
AvatarReview reviewAvatar(const QString& name)
{
    AvatarReview r;
    // The appended '/' lets frame file names be looked up inside the folder.
    const QString folder = FindFileCI(AppDir(), QStringLiteral("avatar/") + name) + u'/';
    r.TaiPath = FindFileCI(folder, name + QStringLiteral(".tai"));
    const TMemIniFile tai(r.TaiPath);
    TAvatarBudget budget;
    for (const QString& s : tai.ReadSections()) {
        AvatarSection sec;
        sec.Name = s;
        // IDLE is matched in any letter case.
        if (s.toUpper() == QLatin1String("IDLE"))
            r.HasIdle = true;
        sec.Frames = tai.ReadString(s, QStringLiteral("Frames"));
        // -1 stands for a missing Interval. A negative value that is read is kept as it is, and it
        // also counts as needing repair.
        sec.Interval = tai.ReadInteger(s, QStringLiteral("Interval"), -1);
        QList<int> frames;
        // A rejected name leaves frames empty, so no file name is ever built from it.
        if (!IsPlainAvatarName(s)) {
            // The name would become the prefix of file names outside the folder.
            r.Complaints << QStringLiteral("%1: the animation name is no plain name").arg(s);
            sec.Bad = true;
        } else if (!ParseAvatarFrames(sec.Frames, frames)) {
            sec.Bad = true;
        }
        // The section's frames count only when the section is kept.
        TAvatarBudget withSection = budget;
        // A frame listed twice, as in 1,2,1, is looked up and counted once, matching the limit on
        // distinct pictures.
        QList<int> seen;
        for (int f : frames) {
            if (seen.contains(f))
                continue;
            seen << f;
            const QString file = AvatarFrameFileName(s, f);
            const QString path = FindFileCI(folder, file);
            if (!QFileInfo(path).isFile()) {
                // A missing frame makes the section bad, but the loop goes on, so each missing
                // file of the section gets its own complaint.
                r.Complaints << file + QStringLiteral(" existiert nicht !");
                sec.Bad = true;
                continue;
            }
            // A header that cannot be read is left to the loader to report.
            const QSize size = AvatarFrameHeaderSize(path);
            if (!size.isValid())
                continue;
            const QString tooMuch = withSection.Take(size);
            if (!tooMuch.isEmpty()) {
                r.Complaints << file + QStringLiteral(": ") + tooMuch;
                sec.Bad = true;
                // Stops at the first frame over a limit; the section is dropped, so its remaining
                // frames are neither checked nor counted.
                break;
            }
        }
        // The budget moves on only for kept sections, so a bad section's frames never use up room
        // that later sections could take.
        if (!sec.Bad)
            budget = withSection;
        r.Sections << sec;
    }
    return r;
}

bool needsRepair(const AvatarReview& r)
{
    // Any bad section, or any missing or negative Interval, calls for repair, even when all frames
    // are fine.
    for (const AvatarSection& s : r.Sections)
        if (s.Bad || s.Interval < 0)
            return true;
    return false;
}

// Puts the backup (the good sections) in place of the description and keeps
// the old description as the backup. Each step that fails undoes the ones
// before, so the description always stays under its name.
bool swapWithBackup(const QString& taiPath, const QString& backupPath, const QString& tmp)
{
    // A temporary file left over from an earlier run is removed, so the first rename has a free
    // target.
    QFile::remove(tmp);
    if (!renameFile(taiPath, tmp))
        return false;
    // If the backup cannot take the description's name, the original is renamed back. When even
    // that fails, it stays as the temporary file and only a debug line records it.
    if (!renameFile(backupPath, taiPath)) {
        if (!renameFile(tmp, taiPath))
            DebugOut(QStringLiteral("CheckAvatarFile: the description %1 is left as %2").arg(taiPath, tmp));
        return false;
    }
    // The new description is in place; the old one stays as the temporary
    // file when it cannot become the backup.
    if (!renameFile(tmp, backupPath))
        DebugOut(QStringLiteral("CheckAvatarFile: the old description of %1 is left as %2").arg(taiPath, tmp));
    return true;
}
} // namespace

void SetAvatarSwapRename(TRenameFile rename)
{
    swapRename() = std::move(rename);
}

// Shares reviewAvatar with CheckAvatarFile but writes nothing and shows no popup; a missing IDLE
// section is reported ahead of the repair answer.
int VerifyAvatarFile(const QString& name)
{
    if (!IsPlainFileName(name))
        return -1;
    const AvatarReview r = reviewAvatar(name);
    if (r.Sections.isEmpty())
        return -1;
    if (!r.HasIdle)
        return -2;
    return needsRepair(r) ? 1 : 0;
}

int CheckAvatarFile(const QString& name)
{
    if (!IsPlainFileName(name))
        return -1;
    const AvatarReview r = reviewAvatar(name);
    if (r.Sections.isEmpty())
        return -1;
    // One notice for the avatar, however many frames are missing: a broken
    // description must not become hundreds of windows.
    if (!r.Complaints.isEmpty()) {
        constexpr int kShown = 5;
        // With 12 complaints, the first 5 are shown, followed by "... (+7)".
        QString text = r.Complaints.mid(0, kShown).join(QStringLiteral("\r\n"));
        if (r.Complaints.size() > kShown)
            text += QStringLiteral("\r\n... (+%1)").arg(r.Complaints.size() - kShown);
        NotifyPopup(text);
    }

    int result = 0;
    // Missing intervals are written straight into the description, for bad sections too, before
    // the backup is built.
    TIniFile tai(r.TaiPath);
    // The backup is built afresh from the good sections of this check and
    // written once, so sections dropped earlier cannot come back with it.
    QByteArray backup;
    for (const AvatarSection& s : r.Sections) {
        int interval = s.Interval;
        if (interval < 0) {
            // 100 ms is the interval given to sections that lack one, both in the description and
            // in the backup.
            interval = 100;
            tai.WriteInteger(s.Name, QStringLiteral("Interval"), interval);
        }
        if (s.Bad) {
            result = 1;
            continue;
        }
        // Names and values go through ToAnsi and lines end in CRLF, with an empty line between
        // sections. Keywords is read from the description on disk, because the review does not
        // keep it.
        backup += '[' + ToAnsi(s.Name) + "]\r\nFrames=" + ToAnsi(s.Frames) + "\r\n";
        if (tai.ValueExists(s.Name, QStringLiteral("Keywords")))
            backup += "Keywords=" + ToAnsi(tai.ReadString(s.Name, QStringLiteral("Keywords"))) + "\r\n";
        backup += "Interval=" + QByteArray::number(interval) + "\r\n\r\n";
    }

    // completeBaseName keeps dots inside the name: .../Bob/Bob.tai gives .../Bob/Bob, so the
    // backup is Bob.ta~ and the temporary file is Bob.ta.
    const QString base = QFileInfo(r.TaiPath).path() + u'/' + QFileInfo(r.TaiPath).completeBaseName();
    const QString backupPath = base + QStringLiteral(".ta~");
    // The backup is written on every run, even when nothing was dropped; the swap happens only
    // when some section was bad (result 1).
    bool copyFailed = !WriteFileAtomic(backupPath, backup);
    if (!copyFailed && result != 0 && !swapWithBackup(r.TaiPath, backupPath, base + QStringLiteral(".ta")))
        copyFailed = true;
    // Either failure gives 2 and the error notice; a failed swap still leaves a description under
    // its own name.
    if (copyFailed) {
        NotifyError(232001,
                    QStringLiteral("Write protected .tai files can't be checked correctly. If you want to use such a "
                                   "file it can cause your system to run instabil."),
                    QStringLiteral("CheckAvatar"));
        result = 2;
    }
    // A missing IDLE section outranks every other code, including 2, even though the writes above
    // have already been made.
    if (!r.HasIdle)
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
    // Bitmap files are looked up inside the folder of the skin description itself.
    const QString folder = QFileInfo(tsiPath).path() + u'/';
    const TMemIniFile tsi(tsiPath);
    static const char* const kSections[] = {"Messenger",  "Channels",   "Modules",      "News",
                                            "Options",    "UserlistUp", "UserlistDown", "Connect",
                                            "DisConnect", "Minimize",   "Maximize",     "Close"};
    static const char* const kPrefixes[] = {"Off", "Over", "Click"};
    for (const char* sec : kSections) {
        const QString section = QLatin1String(sec);
        // A missing Height or Width reads as 0. A missing or unreadable bitmap yields an invalid
        // size, -1 x -1, which matches no declared size of zero or more.
        const int height = tsi.ReadInteger(section, QStringLiteral("Height"), 0);
        const int width = tsi.ReadInteger(section, QStringLiteral("Width"), 0);
        for (const char* pre : kPrefixes) {
            // Keys are numbered from 1 (Off1, Off2, ...), and each prefix's run ends at the first
            // missing number, so a gap hides every key after it.
            for (int i = 1;; ++i) {
                const QString key = QLatin1String(pre) + QString::number(i);
                if (!tsi.ValueExists(section, key))
                    break;
                const QString file = tsi.ReadString(section, key);
                const QString path = FindFileInside(folder, file);
                const QSize actual = path.isEmpty() ? QSize() : QImageReader(path).size();
                const bool heightBad = actual.height() != height;
                // Height is compared first; when both sides differ, only the height message is
                // shown.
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
                // Returns at the first mismatch, so one call shows at most one message.
                return -1;
            }
        }
    }
    return 0;
}

namespace {
// The characters of a dot-atom besides letters and digits.
bool isAtomSpecial(QChar c)
{
    return QStringView(u"!#$%&'*+-/=?^_`{|}~").contains(c);
}

bool isLetterOrDigit(QChar c)
{
    // Letters beyond ASCII count as users write them (müller.de).
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           (c.unicode() > 127 && c.isLetterOrNumber());
}

bool isDotAtom(QStringView s)
{
    // The local part may have at most 64 characters, and each part between dots must be non-empty,
    // so "a..b" and ".a" fail.
    if (s.isEmpty() || s.size() > 64)
        return false;
    for (QStringView atom : s.split(u'.')) {
        if (atom.isEmpty())
            return false;
        for (QChar c : atom)
            if (!isLetterOrDigit(c) && !isAtomSpecial(c))
                return false;
    }
    return true;
}

bool isDomain(QStringView s)
{
    if (s.size() > 253)
        return false;
    // At least two labels are needed: "localhost" fails, while "mail.example.org" passes.
    const QList<QStringView> labels = s.split(u'.');
    if (labels.size() < 2)
        return false;
    for (QStringView label : labels) {
        // Each label has 1 to 63 characters of letters, digits and '-', and never starts or ends
        // with '-'.
        if (label.isEmpty() || label.size() > 63 || label.front() == u'-' || label.back() == u'-')
            return false;
        for (QChar c : label)
            if (!isLetterOrDigit(c) && c != u'-')
                return false;
    }
    // A top-level domain is a name of two characters or more, never a number.
    const QStringView top = labels.back();
    return top.size() >= 2 && !(top.front() >= u'0' && top.front() <= u'9');
}
} // namespace

int CheckEmailAddress(const QString& text)
{
    const qsizetype at = text.lastIndexOf(u'@');
    if (at <= 0 || text.indexOf(u'@') != at)
        return -2;
    return isDotAtom(QStringView(text).left(at)) && isDomain(QStringView(text).mid(at + 1)) ? 0 : -2;
}
