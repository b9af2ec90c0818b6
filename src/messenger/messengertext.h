#pragma once
// The messenger's text rules that need no window: reply subjects and
// quotes, the search page's keywords and patterns, and the rows of the
// profile and search displays (captions from the language database).

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// "RE:" + subject, unless the subject starts with "RE:" in any case.
QString ReplySubject(const QString& subject);
// Every line with ">" before it.
QStringList QuoteLines(const QStringList& lines);
// A value typed by the user for a protocol field: control characters
// (the field separator among them) become blanks.
QString ProtocolValue(const QString& text);

// Search keywords. Match types, as the type combo lists them:
//   1 (entry 81) ends with: "*text"; 2 (entry 82) starts with: "text*";
//   3 (entry 83) contains: the bare text.
enum TMatchType { mtEndsWith = 1, mtStartsWith = 2, mtContains = 3 };

struct TKeywordCheck {
    int Type = mtContains;
    QString Keyword;        // the keyword as the box shows it afterwards
    bool OnlyStars = false; // nothing but stars
};
// A keyword as typed: a leading star means type 1, a trailing one type 2,
// both or none type 3 (and the stars are removed).
TKeywordCheck CheckKeyword(const QString& typed);
// The keyword for a chosen match type.
QString KeywordForType(const QString& keyword, int type);
// The server pattern of a keyword: a first or last star becomes '%'; a
// keyword without either is wrapped in '%'.
QString SearchPattern(const QString& keyword);
// With the German language file, the gender field ("Geschlecht") is stored
// in English on the server: "weiblich" is searched as "female",
// "männlich" as "mal*".
QString GenderKeyword(const QString& keyword, const QString& language, const QString& fieldDisplayName);

// The searchable fields: (field name, display name) from the language
// file's "dbsections", without PASSWORD and VERSION.
QList<QPair<QString, QString>> SearchFields();

// The caption of a search result column (index from 0).
QString SearchColumnCaption(const QString& field, int column);

// The rows a profile line shows on the user-info page (caption, value);
// none for the fields that are not shown.
QList<QPair<QString, QString>> ProfileRows(const QString& field, const QString& value);
