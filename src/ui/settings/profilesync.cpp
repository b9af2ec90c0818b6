/*
 * Moves the own profile between the Profile and Hobbies sections of the store and the account
 * server, in both directions. UploadProfile walks the language file's DBSections names and reads
 * each stored value, building the interests string from Hobbies through InterestsString. It queues
 * one PROFCHG line per non-empty value, plus CHG lines for the nick, e-mail and password, and
 * returns every line it queued. TServerProfileMerge goes the other way: Line filters and buffers
 * the server's lines for the own account, and Commit writes them in one batch, only into keys that
 * are still empty. MergeServerProfileLine runs that pair for a single line.
 */
#include "ui/settings/profilesync.h"

#include "config/accountserver.h"
#include "config/appdir.h"
#include "config/ini.h"
#include "config/inifile.h"
#include "config/lang.h"
#include "config/settings.h"
#include "config/userfiles.h"
#include "session/talvo.h"

#include <QFile>

namespace {
const QString kProfile = QStringLiteral("Profile");
const QString kHobbies = QStringLiteral("Hobbies");
} // namespace

QString ProfileLineText(const QString& text)
{
    QString out = text;
    // The CRLF pair is replaced first so that one Windows line break becomes one blank, not two;
    // the loop then turns any lone CR, LF or Unicode line or paragraph separator into a blank. For
    // example, "a\r\nb\nc" gives "a b c".
    out.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (QChar& c : out)
        if (c == u'\r' || c == u'\n' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = u' ';
    return out;
}

const QStringList& HobbyCategories()
{
    // Built once, on the first call; the returned reference stays valid for the program's life.
    // Commit drops every incoming interest item whose category is not one of these keys.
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
        // Categories without a stored value are skipped, so they leave no trace in the string.
        const QString value = IniReadString(kHobbies, key);
        if (value.isEmpty())
            continue;
        out += key + u':';
        // A stored "X" marks a category chosen without detail, so only "KEY:" is written. For
        // example, MUSIC=X and SPORTS=tennis give "MUSIC:", the separator, "SPORTS:tennis" and a
        // final separator. The last item also ends with the separator, and Commit parses this form
        // back, turning an empty detail into "X".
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
    // Each line is both recorded and queued, so the returned list matches exactly what went to the
    // session, in the same order.
    const auto send = [&](const QString& line) {
        lines << line;
        session.QueueCommand(line);
    };
    const auto profile = [&](const QString& field, const QString& value) {
        // Wire form: "PROFCHG ", the field name as trimmed from the language file, the character
        // 1, then the value.
        send(QStringLiteral("PROFCHG ") + field + sep + value);
    };
    // The order of the lines follows the DBSections entries; only their names are used, not their
    // display texts.
    for (const auto& [name, display] : LangSectionValues(QStringLiteral("DBSections"))) {
        Q_UNUSED(display);
        const QString field = name.trimmed();
        const QString upper = field.toUpper();
        QString value;
        if (upper == QLatin1String("INTERESTS")) {
            QStringList categories;
            // The categories sent come from the language file's Hobbies keys, not from
            // HobbyCategories, so their set and order follow the language file.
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
            // E-mail goes out twice: first as CHG EMAIL, then as an ordinary PROFCHG field below.
            if (upper == QLatin1String("EMAIL") && !value.isEmpty())
                send(QStringLiteral("CHG EMAIL") + sep + value);
        }
        // An empty value produces no line, so a field cleared locally is not sent at all.
        if (!value.isEmpty())
            profile(field, value);
    }
    // When the key cache file exists, its MKZ value (default "0" when the key is absent) is sent
    // as a profile field named Mkz, after all DBSections fields.
    const QString kc = AppDir() + QLatin1String(UserFiles::kKeyCache);
    if (QFile::exists(kc))
        profile(QStringLiteral("Mkz"),
                TIniFile(kc).ReadString(QStringLiteral("MKZ"), QStringLiteral("MKZ"), QStringLiteral("0")));
    return lines;
}

namespace {
// The profile fields the program knows: those its profile pages edit (the
// password never comes from the server into the store).
bool knownProfileField(const QString& upper)
{
    static const QStringList known = {
        QStringLiteral("USERNAME"),    QStringLiteral("EMAIL"),       QStringLiteral("NAME"),
        QStringLiteral("FIRSTNAME"),   QStringLiteral("STREET"),      QStringLiteral("ZIP"),
        QStringLiteral("CITY"),        QStringLiteral("STATE"),       QStringLiteral("COUNTRY"),
        QStringLiteral("PHONEPRIVAT"), QStringLiteral("PHONEBUSI"),   QStringLiteral("FAX"),
        QStringLiteral("HANDY"),       QStringLiteral("PAGER"),       QStringLiteral("HOMEPAGE"),
        QStringLiteral("BIRTHDAY"),    QStringLiteral("SEX"),         QStringLiteral("MARITALSTATUS"),
        QStringLiteral("HAIRCOLOR"),   QStringLiteral("EYECOLOR"),    QStringLiteral("BODYSIZE"),
        QStringLiteral("JOB"),         QStringLiteral("DESCRIPTION"), QStringLiteral("INTERESTS"),
        QStringLiteral("LIKES"),       QStringLiteral("DISLIKES"),    QStringLiteral("PROCESSOR"),
        QStringLiteral("CPUSPEED"),    QStringLiteral("MEMORYSIZE"),  QStringLiteral("VIDEODISPLAY"),
        QStringLiteral("WEBCAM"),      QStringLiteral("OTHERCOMP")};
    // The caller passes the upper-cased name, so the server's spelling of the case does not
    // matter.
    return known.contains(upper);
}
} // namespace

// An empty own tid makes Line refuse every line.
TServerProfileMerge::TServerProfileMerge(QString ownTid) : FOwnTid(std::move(ownTid)) {}

bool TServerProfileMerge::Line(const QString& tid, const QString& field, const QString& value)
{
    const QString upper = field.trimmed().toUpper();
    // Refused: no own tid, a line for another tid, an empty name, or a name not in the known list.
    if (FOwnTid.isEmpty() || tid != FOwnTid || upper.isEmpty() || !knownProfileField(upper))
        return false;
    // Interests hold several items; every other field is one short value.
    const int limit = upper == QLatin1String("INTERESTS") ? 4 * kMaxValueChars : kMaxValueChars;
    if (value.size() > limit)
        return false;
    // The nick becomes the login name and a user-list line ("nick|tid"):
    // any nick the server may hold is taken (also one beyond what the
    // wizard lets a user type, "Jürgen"), nothing that would break a line.
    if (upper == QLatin1String("USERNAME") && !IsAccountNick(value))
        return false;
    // A repeated field replaces the earlier value. FSpelling keeps the trimmed server spelling,
    // which Commit uses as the Profile key.
    FFields.insert(upper, value);
    FSpelling.insert(upper, field.trimmed());
    return true;
}

bool TServerProfileMerge::Commit()
{
    // Nothing taken: returns true without opening or writing the file.
    if (FFields.isEmpty())
        return true;
    // Every read and write below goes through this batch, and the file is written once, at the
    // final Commit.
    TIniBatch ini(TalvoIniPath());
    const auto read = [&ini](const TSetting& s) {
        return ini.ReadString(s.SectionName(), s.KeyName(), s.DefaultText());
    };
    const auto write = [&ini](const TSetting& s, const QString& v) {
        ini.WriteString(s.SectionName(), s.KeyName(), v);
    };
    // A setting counts as unchosen while it is empty or still starts with the generated prefix.
    // The wizard writes IrcNick as "TALVO" plus digits for an existing account, so the server's
    // nick replaces that nick, while a nick the user typed stays.
    const auto unchosen = [&read](const TSetting& s, const char* prefix) {
        const QString v = read(s);
        return v.isEmpty() || v.startsWith(QLatin1String(prefix));
    };
    // Never overwrites: a key that already holds a local value keeps it.
    const auto storeIfEmpty = [&ini](const QString& section, const QString& key, const QString& value) {
        if (ini.ReadString(section, key).isEmpty())
            ini.WriteString(section, key, value);
    };
    for (auto it = FFields.constBegin(); it != FFields.constEnd(); ++it) {
        const QString& upper = it.key();
        const QString& value = it.value();
        // The Profile key is the server's spelling; USERNAME alone is stored under Nick.
        QString key = FSpelling.value(upper, upper);
        if (upper == QLatin1String("USERNAME")) {
            key = QStringLiteral("Nick");
            if (unchosen(Settings::IrcNick, "TALVO")) {
                write(Settings::IrcNick, value);
                write(Settings::ProfileNick, value);
            }
        } else if (upper == QLatin1String("NAME")) {
            if (unchosen(Settings::IrcRealName, "TALVO"))
                write(Settings::IrcRealName, value);
        } else if (upper == QLatin1String("EMAIL")) {
            if (unchosen(Settings::IrcEMail, "TID")) {
                write(Settings::IrcEMail, value);
                write(Settings::ProfileEMail, value);
            }
        } else if (upper == QLatin1String("INTERESTS")) {
            const QStringList& known = HobbyCategories();
            // Each non-empty item is split at its first colon, and the category is trimmed and
            // upper-cased. "music:rock" stores MUSIC=rock, while "GAMES" or "GAMES:" store
            // GAMES=X. Categories not in HobbyCategories are dropped.
            for (const QString& item : value.split(QChar(kProfileItemSep), Qt::SkipEmptyParts)) {
                const qsizetype colon = item.indexOf(u':');
                const QString category = (colon < 0 ? item : item.left(colon)).trimmed().toUpper();
                if (!known.contains(category))
                    continue;
                const QString detail = colon < 0 ? QString() : item.mid(colon + 1);
                storeIfEmpty(kHobbies, category, detail.isEmpty() ? QStringLiteral("X") : detail);
            }
            // The continue keeps the raw interests string out of the Profile section.
            continue;
        }
        storeIfEmpty(kProfile, key, value);
    }
    // The buffers are emptied before the write, so a second Commit returns true without writing.
    FFields.clear();
    FSpelling.clear();
    return ini.Commit();
}

bool MergeServerProfileLine(const QString& ownTid, const QString& tid, const QString& field, const QString& value)
{
    // The result says whether the line was taken; Commit's result is not passed on.
    TServerProfileMerge merge(ownTid);
    if (!merge.Line(tid, field, value))
        return false;
    merge.Commit();
    return true;
}
