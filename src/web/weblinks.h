#pragma once
// What a link clicked on a web page asks of the program. Both web windows
// (the HTML window and the browser window) ask ClassifyLink before they
// follow a link, and act on the answer; the checks run in this order:
//
//  1. Action links: the URL contains "ExecTALVOAction" (any case). The text
//     after the "=" that follows it is "NAME" or "NAME?PARAMETER".
//  2. Package links: the URL's path ends in ".tsa", ".tma" or ".taa" (any
//     case): a skin, module or avatar package to download and install.
//  3. Link targets "_blank" (the desktop's browser), "_talvo" (a new HTML
//     window) and "_talvolite" (a new HTML window without toolbar and
//     status), any case.
//  4. mailto: links.
//  5. http(s) links to a .zip or .exe file (judged by the path alone): a
//     download to a file the user chooses. Nothing downloaded is ever run.
//  6. file: links: a local file, judged by FileLinkPolicy. The path is
//     decoded first and taken whole when that file exists; otherwise
//     parameters after a blank or "?" are dropped.
//  7. A link to a place on the current page (only a fragment differs).
//  8. Anything else: the window navigates.
//
// A page is a stranger: everything taken from a link is data. The parts
// returned here are not checked further; whoever uses them checks them.

#include <QString>
#include <QUrl>

enum class TLinkKind {
    Action,       // action, param
    Skin,         // url: the package to import
    Module,       // url
    Avatar,       // url
    ShellBlank,   // url: for the desktop (only http, https and mailto go there)
    TalvoWindow,  // url: a new HTML window
    TalvoLite,    // url: a new HTML window without toolbar and status
    Mail,         // url
    FileDownload, // url: .zip or .exe over http(s)
    LocalFile,    // url, path: the local file, parameters dropped
    Fragment,     // url, param: the fragment to scroll to
    Navigate,     // url
};

struct TLinkDecision {
    TLinkKind kind = TLinkKind::Navigate;
    QString url;    // the link as given
    QString action; // Action: the action name in upper case
    QString param;  // Action: the parameter; Fragment: the fragment
    QString path;   // LocalFile: the local path
};

// url: the link, resolved against the page (absolute, fully encoded) or as
// the page wrote it; target: the link's target frame, empty when none;
// currentUrl: the page the link is on (for links to a place on it), may be
// empty.
TLinkDecision ClassifyLink(const QString& url, const QString& target, const QString& currentUrl = QString());

// Splits an action link. The action text is what follows the "=" after
// "ExecTALVOAction"; up to its first "?" is the name, the rest the
// parameter (without a "?", a "#" starts the parameter and stays in it:
// autochat#lobby is AUTOCHAT with #LOBBY). Both are percent-decoded once. The name is upper-cased; the
// parameter only for AUTOCHAT (room names are compared in upper case, while
// the Download actions carry URLs that keep their case). False when the URL
// is no action link.
bool ParseActionLink(const QString& url, QString* name, QString* param);

// What a file: link may do. A page never runs a program.
enum class TFileLinkPolicy {
    Missing, // no such file (or no plain path): nothing happens
    Play,    // .wav: played
    Show,    // pages, text and pictures: shown in the window
    Refuse,  // programs and scripts: refused, the folder may be shown
    Ask,     // anything else: opened with the desktop's handler after a question
};
// Judges a local path (from TLinkDecision::path) by the file it leads to
// (symbolic links resolved: QFileInfo::canonicalFilePath; whoever acts on
// the verdict acts on that file). Programs and scripts are recognised by
// extension, by the executable bit and by their content type.
TFileLinkPolicy FileLinkPolicy(const QString& path);

// The action text shown to the user for an unknown action: control
// characters dropped, at most 64 characters.
QString PrintableActionName(const QString& name);

// A mailto: link as the desktop's mail program may get it: the address with
// only the subject, body, cc and bcc fields. Fields some mail programs act
// on by themselves (attach= a local file, say) are dropped. Invalid when
// the link is no mailto: address.
QUrl DesktopMailUrl(const QString& link);
