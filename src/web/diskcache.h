#pragma once
// The disk cache of the web windows: fetched documents as files in the
// cache directory, with the index cachinfo.txt ("key kind file" a line).
// At most kMaxEntries entries; adding one more deletes the oldest file.
//
// The key of an address is its lower-case form without "http://" and
// without a leading "www.", so the case of the host and a "www." in front
// of it do not make a second entry. https addresses keep their "https://"
// (without "www.") and so never share a file with http. Blanks, '*' and
// every character outside printable ASCII stand in the key percent-encoded
// (UTF-8), so a line break in an address never splits an index line and no
// address finds an entry marked not to be reused.
//
// Besides the document, an entry may keep what the server said about it:
// the address it came from in the end (after redirects) and its content
// type (with the charset). That goes in a small file next to the document
// (its name + ".inf"), so index lines stay as they always were and entries
// of older caches simply have none.
//
// File names are made here ("m" + a counter + a known extension); a name
// read from the index that is not a plain file name is dropped, so the cache
// never reads or deletes outside its directory. The index is written at
// destruction while Persistent is on.

#include <QString>
#include <QStringList>

// The cache directory: "Cache/" under the program directory.
QString CacheDirectory();

// What the server said about a cached document.
struct TCacheInfo {
    QString FinalUrl;    // http(s), fully encoded; empty when unknown
    QString ContentType; // the Content-Type header's value; may be empty
};

class TDiskCache {
public:
    static constexpr int kMaxEntries = 100;
    // Addresses with longer keys are not cached: every index line must read
    // back whole.
    static constexpr int kMaxKeyLength = 4096;

    // Creates the directory when missing and reads its index.
    explicit TDiskCache(const QString& directory);
    ~TDiskCache();
    TDiskCache(const TDiskCache&) = delete;
    TDiskCache& operator=(const TDiskCache&) = delete;

    bool Persistent = false;

    // Whether the address is cached; its file and content kind, and what
    // the server said about it (empty fields when nothing was kept).
    bool Lookup(const QString& url, QString* path, int* kind, TCacheInfo* info = nullptr) const;
    // Keeps info with the document written to documentPath (a path Add
    // gave); empty info removes what was kept. False when it could not be
    // written (the entry then has none).
    static bool WriteInfo(const QString& documentPath, const TCacheInfo& info);
    // The file to write the document of an http(s) address to (empty for
    // other addresses and for keys longer than kMaxKeyLength). With
    // doNotReuse the entry is never found again.
    QString Add(const QString& url, int kind, bool doNotReuse = false);
    // Deletes the entry and its file.
    void Remove(const QString& url);

    static QString CacheKey(const QString& url);

    int Count() const { return int(FKeys.size()); }
    QString Directory() const { return FDir; }
    QString IndexPath() const;
    bool SaveIndex() const;
    // The number the next file name takes.
    int Counter() const { return FCounter; }

private:
    void removeAt(qsizetype i);
    QString FDir;
    QStringList FKeys;
    QStringList FKinds;
    QStringList FNames;
    int FCounter = 12345;
};
