#pragma once
// The files and folders the program writes in its own directory. An update
// must keep them, so the program tree ships their list (userfiles.txt,
// from data/userfiles.txt) for the installer and the build; every name here
// is on it (a test compares the two). A file the program comes to write in
// its directory gets its name here and a line there.

#include <QString>
#include <QStringList>

namespace UserFiles {
inline constexpr char kTalvoIni[] = "talvo.ini";
inline constexpr char kServersIni[] = "servers.ini";   // IRC servers and their TLS settings
inline constexpr char kChannelsIni[] = "channels.ini"; // the chat-room dialog's rooms
inline constexpr char kIrcCerts[] = "irccerts.ini";    // IRC server certificates the user trusts
inline constexpr char kAccountCerts[] =
    "accountcerts.ini";                       // the account server's certificates, and which servers spoke TLS
inline constexpr char kKeyCache[] = "kc.319"; // the profile synchronisation's key
inline constexpr char kLock[] = "talvo.lock"; // the running program's lock
inline constexpr char kUpdateResult[] = "update-result.txt"; // the installer's word on the last update
inline constexpr char kShippedFiles[] =
    "shipped-files.txt";                            // run from a package: the shipped files copied here, as shipped
inline constexpr char kWordList[] = "db/words.txt"; // the spell checker's personal word list
// Folders, with all they hold.
inline constexpr char kDb[] = "db/";       // buddies, messages, bookmarks
inline constexpr char kFiles[] = "files/"; // received files and chat logs
inline constexpr char kCache[] = "Cache/"; // the web windows' cache, cookies and profile

// The list's own name in the program directory.
inline constexpr char kListFile[] = "userfiles.txt";
} // namespace UserFiles

// Every name above but the list's own.
QStringList UserFileNames();

// The names a list file holds (comments and blank lines skipped); names
// that are not plain relative paths are left out.
QStringList ReadUserFileList(const QString& path);

// Whether a path relative to the program directory is one of the user's
// (a name on the list, or inside a folder on it).
bool IsUserFile(const QString& relativePath, const QStringList& list);
