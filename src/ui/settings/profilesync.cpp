#include "ui/settings/profilesync.h"

#include "config/appdir.h"
#include "config/ini.h"
#include "config/inifile.h"
#include "config/lang.h"
#include "config/settings.h"
#include "session/talvo.h"
#include "ui/settings/fieldguard.h"

#include <QFile>

#include <algorithm>

namespace {
const QString kProfile = QStringLiteral("Profile");
const QString kHobbies = QStringLiteral("Hobbies");

void storeIfEmpty(const QString& section, const QString& key, const QString& value)
{
    if (IniReadString(section, key).isEmpty())
        IniWriteString(section, key, value);
}
} // namespace

QString ProfileLineText(const QString& text)
{
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (QChar& c : out)
        if (c == u'\r' || c == u'\n' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = u' ';
    return out;
}

const QStringList& HobbyCategories()
{
    static const QStringList keys = {
        QStringLiteral("ANIMALS"),   QStringLiteral("ARTS"),      QStringLiteral("COLLECTING"),
        QStringLiteral("COMPUTER"),  QStringLiteral("CULTURE"),   QStringLiteral("ENVIROMENT"),
        QStringLiteral("GAMES"),     QStringLiteral("LIFESTYLE"), QStringLiteral("LITERATURE"),
        QStringLiteral("MUSIC"),     QStringLiteral("POLITICS"),  QStringLiteral("SOCIAL"),
        QStringLiteral("SPIRITUAL"), QStringLiteral("SPORTS"),    QStringLiteral("TRAVELING"),
        QStringLiteral("VEHICLES"),  QStringLiteral("UNUSED1"),   QStringLiteral("UNUSED2"),
        QStringLiteral("OTHER")};
    return keys;
}

QString InterestsString(const QStringList& categories)
{
    QString out;
    for (const QString& key : categories) {
        const QString value = IniReadString(kHobbies, key);
        if (value.isEmpty())
            continue;
        out += key + u':';
        if (value != QLatin1String("X"))
            out += value;
        out += QChar(kProfileItemSep);
    }
    return out;
}

QStringList UploadProfile(TTalvo& session)
{
    // The lines are those of TTalvo::ChangeProfile, ChangeUserName,
    // ChangeEmail and ChangePassword.
    const QString sep(QChar(1));
    QStringList lines;
    const auto send = [&](const QString& line) {
        lines << line;
        session.QueueCommand(line);
    };
    const auto profile = [&](const QString& field, const QString& value) {
        send(QStringLiteral("PROFCHG ") + field + sep + value);
    };
    for (const auto& [name, display] : LangSectionValues(QStringLiteral("DBSections"))) {
        Q_UNUSED(display);
        const QString field = name.trimmed();
        const QString upper = field.toUpper();
        QString value;
        if (upper == QLatin1String("INTERESTS")) {
            QStringList categories;
            for (const auto& [key, caption] : LangSectionValues(kHobbies))
                categories << key.trimmed();
            value = InterestsString(categories);
        } else if (upper == QLatin1String("USERNAME")) {
            const QString nick = Settings::ProfileNick.String();
            if (!nick.isEmpty())
                send(QStringLiteral("CHG USERNAME") + sep + nick);
            continue;
        } else if (upper == QLatin1String("PASSWORD")) {
            const QString password = Settings::ProfilePassword.String();
            if (!password.isEmpty())
                send(QStringLiteral("CHG PASSWD") + sep + password);
            continue;
        } else {
            value = IniReadString(kProfile, field);
            if (upper == QLatin1String("EMAIL") && !value.isEmpty())
                send(QStringLiteral("CHG EMAIL") + sep + value);
        }
        if (!value.isEmpty())
            profile(field, value);
    }
    const QString kc = AppDir() + QStringLiteral("kc.319");
    if (QFile::exists(kc))
        profile(QStringLiteral("Mkz"),
                TIniFile(kc).ReadString(QStringLiteral("MKZ"), QStringLiteral("MKZ"), QStringLiteral("0")));
    return lines;
}

bool MergeServerProfileLine(const QString& ownTid, const QString& tid, const QString& field, const QString& value)
{
    const QString upper = field.trimmed().toUpper();
    if (ownTid.isEmpty() || tid != ownTid || upper.isEmpty() || upper == QLatin1String("MKZ") ||
        upper == QLatin1String("TALVO_STARTS"))
        return false;
    // A field name from the server becomes an INI key: nothing that would
    // start a new line, section or value.
    for (QChar c : upper)
        if (!(c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.') || c.unicode() > 0x7f)
            return false;
    const auto startsWith = [](const TSetting& s, const char* prefix) {
        const QString v = s.String();
        return v.isEmpty() || v.startsWith(QLatin1String(prefix));
    };
    QString key = field.trimmed();
    if (upper == QLatin1String("USERNAME")) {
        // The nick becomes the login name and a user-list line ("nick|tid"):
        // only what a nick may hold on this side.
        if (!std::all_of(value.begin(), value.end(), [](QChar c) { return FieldAccepts(TFieldRule::AccountChars, c); }))
            return false;
        key = QStringLiteral("Nick");
        if (startsWith(Settings::IrcNick, "TALVO")) {
            Settings::IrcNick.WriteString(value);
            Settings::ProfileNick.WriteString(value);
        }
    } else if (upper == QLatin1String("NAME")) {
        if (startsWith(Settings::IrcRealName, "TALVO"))
            Settings::IrcRealName.WriteString(value);
    } else if (upper == QLatin1String("EMAIL")) {
        if (startsWith(Settings::IrcEMail, "TID")) {
            Settings::IrcEMail.WriteString(value);
            Settings::ProfileEMail.WriteString(value);
        }
    } else if (upper == QLatin1String("INTERESTS")) {
        const QStringList& known = HobbyCategories();
        for (const QString& item : value.split(QChar(kProfileItemSep), Qt::SkipEmptyParts)) {
            const qsizetype colon = item.indexOf(u':');
            const QString category = (colon < 0 ? item : item.left(colon)).trimmed().toUpper();
            if (!known.contains(category))
                continue;
            const QString detail = colon < 0 ? QString() : item.mid(colon + 1);
            storeIfEmpty(kHobbies, category, detail.isEmpty() ? QStringLiteral("X") : detail);
        }
        return true;
    }
    storeIfEmpty(kProfile, key, value);
    return true;
}
