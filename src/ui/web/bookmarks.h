#pragma once
// The browser window's bookmarks, kept in the program directory:
// db/bookmarks.txt, UTF-8, one "title<TAB>url" a line, written whole through
// a temporary file so a failed write leaves the old list in place.
//
// Only http, https and file addresses are kept (no javascript:, data: or
// other schemes), at most kMaxEntries, each address once. Titles lose
// control characters and are cut to kMaxTitle.
//
// Export and import use the common bookmark HTML format
// (<DT><A HREF="url">title</A>). Import reads it as text with bounded
// patterns: a file is data, nothing in it runs, and whatever does not pass
// the checks above is dropped.

#include <QByteArray>
#include <QList>
#include <QString>

struct TBookmark {
    QString title;
    QString url;
    bool operator==(const TBookmark&) const = default;
};

class TBookmarks {
public:
    static constexpr int kMaxEntries = 500;
    static constexpr int kMaxTitle = 200;
    static constexpr int kMaxUrl = 2048;
    // Import files larger than this are refused.
    static constexpr qint64 kMaxImportBytes = 4 * 1024 * 1024;

    // The list in path (default: db/bookmarks.txt in the program directory).
    explicit TBookmarks(const QString& path = DefaultPath());
    static QString DefaultPath();

    // Reads the file; a missing file is an empty list. False when it exists
    // but cannot be read.
    bool Load();
    // Writes the file whole; false (and the old file kept) on failure.
    bool Save() const;

    const QList<TBookmark>& Items() const { return FItems; }
    int Count() const { return FItems.size(); }
    // False when the address is not accepted, already there, or the list is
    // full.
    bool Add(const QString& title, const QString& url);
    void Remove(int index);
    void Rename(int index, const QString& title);
    // Moves an entry up (delta < 0) or down.
    void Move(int index, int delta);

    QByteArray ExportHtml() const;
    // Adds the acceptable entries of a bookmark HTML file; the number added.
    int ImportHtml(const QByteArray& html);

    // The checked forms: an empty string when not acceptable.
    static QString CleanUrl(const QString& url);
    static QString CleanTitle(const QString& title);

private:
    QString FPath;
    QList<TBookmark> FItems;
};
