#pragma once
// The ways a package reaches the import: a file handed to the program
// (command line, file manager, another program's request) and a package
// link in a web window. The questions, notices, downloads and the module
// start belong to the windows; they come in as hooks, and an unset hook is
// simply not used (an unset question counts as No).

#include "packages/packageimport.h"

#include <QString>
#include <QUrl>
#include <functional>

struct TPackageHooks {
    // The yes/no question box with the question icon: caption, upper text,
    // lower text. True on Yes.
    std::function<bool(const QString& caption, const QString& upper, const QString& lower)> ask;
    // The notice after an import, or the message of a failed one.
    std::function<void(const QString& text)> notify;
    // A plug-in file (.tpi) to start as target (see ModuleFileTarget); false
    // when it was not started.
    std::function<bool(const QString& path, const QString& target)> startModule;
    // Whether an installed module file is running (see ImportModuleArchive).
    TModuleRunning moduleRunning;
    // Around the import itself: the hourglass on, then off on every path.
    std::function<void(bool busy)> busy;
    // Web imports: fetch the URL into the file, giving up beyond maxSize
    // bytes; true when it arrived whole.
    std::function<bool(const QUrl& url, const QString& file, qint64 maxSize)> download;
    // After a successful import from a file dialog or a link: the list that
    // shows the kind.
    std::function<void(TPackageKind kind)> refresh;
};

enum class TPackageResult {
    Ignored,   // not a package
    Declined,  // the user said No
    Installed, // imported, the notice shown
    Failed,    // the message shown
    Started,   // a plug-in file handed to startModule
};

struct TPackageOutcome {
    TPackageKind kind = TPackageKind::None;
    TPackageResult result = TPackageResult::Ignored;
};

// A path handed to the program, dispatched by its extension (any case):
// .tsa, .tma and .taa ask, import into the program's folders and tell the
// outcome; a .tpi (a program) is started through startModule only after
// the question, which names the file, where it came from and the installed
// module it replaces, and never while that module runs; anything else is
// ignored. The skin or
// avatar folder is named after the file name in lower case, as the path was
// always taken in lower case (an existing folder in another case is the
// one replaced).
TPackageOutcome OpenPackageFile(const QString& path, const TPackageHooks& hooks);

// Where a file handed to the program came from, for a question: the address
// a browser noted with the download, else its folder.
QString FileOrigin(const QString& path);
// Where a module file of this name goes: the modules folder's file of that
// name in any case when there is one (it is replaced), else the name as it is.
QString ModuleFileTarget(const QString& fileName);

// A package chosen in a file dialog of the kind's window: the same question,
// import and notice, the folder named after the file as it is spelt, then
// the kind's list refreshed.
TPackageResult ImportPackageFile(TPackageKind kind, const QString& path, const TPackageHooks& hooks);

// A package link: the file name after the URL's last "/" (which must be a
// plain file name) names the package. Asks whether to install it (or to
// install it again when it is there), downloads it into a private
// temporary folder, imports it, tells the outcome and refreshes the kind's
// list. True only when the package was installed.
bool ImportPackageFromUrl(TPackageKind kind, const QUrl& url, const TPackageHooks& hooks);
bool ImportSkinFromUrl(const QUrl& url, const TPackageHooks& hooks);
bool ImportModuleFromUrl(const QUrl& url, const TPackageHooks& hooks);
bool ImportAvatarFromUrl(const QUrl& url, const TPackageHooks& hooks);
