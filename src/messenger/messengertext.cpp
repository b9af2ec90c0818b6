/*
 * Turns raw messenger and search data into display text and back: reply subjects, quoted lines,
 * protocol-clean values, star-marked search keywords with their server patterns, and caption/value
 * rows for the profile and search pages. Captions come from the language database, and the raw
 * field name is shown when no text is found. The keyword helpers work as a chain: CheckKeyword
 * reads a match type from the stars the user typed, KeywordForType rewrites the keyword when a
 * type is picked instead, and SearchPattern turns the result into the '%' pattern for the server.
 */
#include "messenger/messengertext.h"

#include "config/lang.h"

namespace {
const QChar kPart(0xB6);
const QString kIndent = QStringLiteral("      ");

QString console(int n)
{
    return LangText(QStringLiteral("console"), n);
}

QString fieldCaption(const QString& field)
{
    const QString t = LangTextByKey(QStringLiteral("dbsections"), field);
    return t.isEmpty() ? field : t;
}

// Removes each run of '*' at both ends but keeps inner stars, e.g. "**a*b*" gives "a*b" and "***"
// gives an empty string.
QString stripStars(const QString& s)
{
    qsizetype a = 0, b = s.size();
    while (a < b && s[a] == u'*')
        ++a;
    while (b > a && s[b - 1] == u'*')
        --b;
    return s.mid(a, b - a);
}
} // namespace

QString ReplySubject(const QString& subject)
{
    if (subject.startsWith(QLatin1String("RE:"), Qt::CaseInsensitive))
        return subject;
    return QStringLiteral("RE:") + subject;
}

QStringList QuoteLines(const QStringList& lines)
{
    QStringList out;
    out.reserve(lines.size());
    for (const QString& l : lines)
        out << u'>' + l;
    return out;
}

QString ProtocolValue(const QString& text)
{
    QString out = text;
    for (QChar& c : out)
        if (c.unicode() < 32 || c.unicode() == 127)
            c = u' ';
    return out;
}

TKeywordCheck CheckKeyword(const QString& typed)
{
    TKeywordCheck r;
    const QString t = typed.trimmed();
    const bool lead = t.startsWith(u'*');
    // The size test keeps a lone "*" from counting as both leading and trailing, so it is read as
    // ends-with with the keyword "*" and OnlyStars set.
    const bool trail = t.size() > 1 && t.endsWith(u'*');
    r.OnlyStars = !t.isEmpty() && stripStars(t).isEmpty();
    // Only a star on one side picks a specific type and keeps the typed text. "*ab*" and "ab" both
    // fall to contains, where the stars are stripped, so "*ab*" shows as "ab".
    if (lead && !trail) {
        r.Type = mtEndsWith;
        r.Keyword = t;
    } else if (trail && !lead) {
        r.Type = mtStartsWith;
        r.Keyword = t;
    } else {
        r.Type = mtContains;
        r.Keyword = stripStars(t);
    }
    return r;
}

QString KeywordForType(const QString& keyword, int type)
{
    const QString bare = stripStars(keyword.trimmed());
    switch (type) {
    case mtEndsWith:
        return u'*' + bare;
    case mtStartsWith:
        return bare + u'*';
    default:
        return bare;
    }
}

QString SearchPattern(const QString& keyword)
{
    QString k = keyword.trimmed();
    if (k.isEmpty())
        return k;
    const bool lead = k.startsWith(u'*');
    // Worked cases: "ab" gives "%ab%", "*ab" gives "%ab", "ab*" gives "ab%". A lone "*" sets both
    // flags on one character and becomes "%". Inner stars stay as they are.
    const bool trail = k.endsWith(u'*');
    if (!lead && !trail)
        return u'%' + k + u'%';
    if (lead)
        k[0] = u'%';
    if (trail)
        k[k.size() - 1] = u'%';
    return k;
}

QString GenderKeyword(const QString& keyword, const QString& language, const QString& fieldDisplayName)
{
    if (language.compare(QLatin1String("DEUTSCH"), Qt::CaseInsensitive) != 0 ||
        fieldDisplayName != QLatin1String("Geschlecht"))
        return keyword;
    const QString up = keyword.toUpper();
    // This is a substring test, so "*weiblich*" also becomes plain "female" and loses its stars.
    if (up.contains(QLatin1String("WEIBLICH")))
        return QStringLiteral("female");
    if (up.contains(QString::fromUtf8("MÄNNLICH")) || up.contains(QLatin1String("MAENNLICH")))
        return QStringLiteral("mal*");
    return keyword;
}

QList<QPair<QString, QString>> SearchFields()
{
    QList<QPair<QString, QString>> out;
    for (const auto& kv : LangSectionValues(QStringLiteral("dbsections"))) {
        const QString field = kv.first.trimmed();
        if (field.compare(QLatin1String("PASSWORD"), Qt::CaseInsensitive) == 0 ||
            field.compare(QLatin1String("VERSION"), Qt::CaseInsensitive) == 0)
            continue;
        out.append({field, kv.second.trimmed()});
    }
    return out;
}

QString SearchColumnCaption(const QString& field, int column)
{
    QString name = field.trimmed();
    // From the third column on, a name containing an underscore loses its last two characters,
    // e.g. "AGE_1" becomes "AGE".
    if (column >= 2 && name.contains(u'_'))
        name.chop(2);
    // The server names the nick NICK; the profile calls it USERNAME.
    if (name.compare(QLatin1String("NICK"), Qt::CaseInsensitive) == 0 &&
        LangTextByKey(QStringLiteral("dbsections"), name).isEmpty())
        name = QStringLiteral("USERNAME");
    return fieldCaption(name);
}

QList<QPair<QString, QString>> ProfileRows(const QString& fieldName, const QString& value)
{
    const QString field = fieldName.trimmed().toUpper();
    QList<QPair<QString, QString>> rows;
    if (field == QLatin1String("MKZ") || field == QLatin1String("VERSION") || field == QLatin1String("MSIE_VERSION") ||
        field == QLatin1String("TALVO_STARTS"))
        return rows;
    const QString caption = fieldCaption(field);
    if (field == QLatin1String("LIKES") || field == QLatin1String("DISLIKES")) {
        rows.append({caption, QString()});
        const QStringList parts = value.split(kPart);
        // The first row is a caption-only heading. At most three parts are read and blank ones are
        // skipped, but the number follows the position: "a", "", "c" give rows numbered 1 and 3.
        for (int i = 0; i < parts.size() && i < 3; ++i)
            if (!parts[i].trimmed().isEmpty())
                rows.append({kIndent + console(78) + u' ' + QString::number(i + 1), parts[i]});
        return rows;
    }
    if (field == QLatin1String("INTERESTS")) {
        rows.append({caption, QString()});
        // Each part is "hobby:value". The key before the first colon is looked up under "Hobbies",
        // and everything after that colon, further colons included, becomes the value.
        for (const QString& pair : value.split(kPart, Qt::SkipEmptyParts)) {
            const QString hobby = pair.section(u':', 0, 0).trimmed();
            if (hobby.isEmpty())
                continue;
            const QString text = LangTextByKey(QStringLiteral("Hobbies"), hobby);
            rows.append({kIndent + (text.isEmpty() ? hobby : text), pair.section(u':', 1)});
        }
        return rows;
    }
    if (field == QLatin1String("VIDEODISPLAY")) {
        const QStringList parts = value.split(kPart);
        // Up to three parts take console texts 98, 99 and 100 as captions, and the third gets "
        // Mb". No heading row is added here.
        for (int i = 0; i < parts.size() && i < 3; ++i)
            rows.append({console(98 + i), i == 2 ? parts[i] + QStringLiteral(" Mb") : parts[i]});
        return rows;
    }
    QString shown = value;
    if (field == QLatin1String("SEX")) {
        if (value.trimmed().compare(QLatin1String("female"), Qt::CaseInsensitive) == 0)
            shown = LangText(QStringLiteral("wizard2"), 5);
        else if (value.trimmed().compare(QLatin1String("male"), Qt::CaseInsensitive) == 0)
            shown = LangText(QStringLiteral("wizard2"), 6);
        if (shown.isEmpty())
            shown = value;
    } else if (field == QLatin1String("PROCESSOR")) {
        // Keys P0, P1, ... of the technical profile page's texts.
        const QString processors = QStringLiteral("wizard4");
        // The key is "P" plus the trimmed value, e.g. "2" looks up "P2".
        shown = LangTextByKey(processors, QStringLiteral("P") + value.trimmed(), value);
    } else if (field == QLatin1String("CPUSPEED")) {
        shown += QStringLiteral(" MHz");
    } else if (field == QLatin1String("MEMORYSIZE")) {
        shown += QStringLiteral(" Mb");
    }
    shown.replace(kPart, QStringLiteral("  "));
    rows.append({caption, shown});
    return rows;
}
