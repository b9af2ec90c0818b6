#pragma once
// What web pages may ask of the program: action links (open a window of the
// program, join a chat room, install a package) and the links both web
// windows treat alike (package links, "_blank", mailto, local files).
//
// The program's windows come in as hooks, filled by the main window
// (Tform_main::InstallWebHooks) and replaced by tests; an unset hook does
// nothing. Parameters from pages are data: they are checked here before
// they reach a hook, and nothing from a page ever runs as a command.
//
// Actions (names in any case):
//   MESSENGER            the messenger, to the front
//   AUTOCHAT?room        the chat-room dialog joins the room (after a
//                        question naming the action and the page's host)
//   CONNECT              connects (after the same question); when on-line
//                        already, a notice
//   CHANNELS             the chat-room dialog
//   OPTIONS              the options dialog
//   HELP                 the help page
//   MODULES              the module dialog
//   SEARCH               the messenger's user search
//   BUGREPORT, SUPPORT   the messenger's send page to TID 13 / 69
//   DOWNLOADSKIN?url     install a skin package (also DOWNLOADMODULE,
//                        DOWNLOADAVATAR); the URL may be relative to the page
//   anything else        a timed popup: Action "NAME" not found!

#include "packages/packageimport.h"
#include "web/weblinks.h"

#include <QString>
#include <QUrl>
#include <functional>

class QWidget;

struct TWebActionHooks {
    std::function<void()> openMessenger;
    // AUTOCHAT with a room name that passed the checks here.
    std::function<void(const QString& room, QWidget* from)> joinRoom;
    std::function<bool()> isOnline;
    std::function<void()> connect;
    std::function<void()> openChannels;
    std::function<void()> openOptions;
    std::function<void()> openHelp;
    std::function<void()> openModules;
    std::function<void()> openSearch;
    // BUGREPORT / SUPPORT: the messenger's send page, recipient TID and the
    // name shown for it, focus on the subject.
    std::function<void(const QString& tid, const QString& name)> openMessengerSend;
    // The Download actions and package links: an http(s) URL. True when the
    // package was installed.
    std::function<bool(TPackageKind kind, const QUrl& url)> importPackage;
    // Default when unset: ShowNotification.
    std::function<void(const QString& text)> notify;
    // Default when unset: ShowTimedPopup (text, title, no TID, ms, no
    // follow-up).
    std::function<void(const QString& text, const QString& title, int ms)> timedPopup;

    // Links: the desktop's handler for a URL ("_blank" web links, mailto,
    // files after the question, the folder of a refused file).
    std::function<bool(const QUrl& url)> openUrl;
    // A .wav file link.
    std::function<void(const QString& file)> playSound;
    // The yes/no question (a file to open, an action that connects); true
    // on Yes. Unset counts as No.
    std::function<bool(const QString& text, const QString& title)> ask;
};

// The hooks of this process.
TWebActionHooks& WebActionHooks();

// Longest room name an AUTOCHAT link may carry.
inline constexpr int kMaxWebRoomName = 200;

// Runs the action of an action link (name as ParseActionLink gives it).
// pageUrl is the page the link is on (Download parameters are resolved
// against it, and its host named in questions); from is the window that
// asks (may be null). True when the action was known, its parameter
// accepted and, where asked, allowed.
bool RunWebAction(const QString& name, const QString& param, const QString& pageUrl, QWidget* from);

// The links the two web windows handle alike: Action, Skin, Module, Avatar,
// ShellBlank, Mail and LocalFile (except files the window shows itself).
// File links act only on a local page (pageUrl a file: URL); on any other
// page they are refused with a notice.
// True when the link is handled (or refused) here and the window must not
// follow it; false for the window's own kinds (TalvoWindow, TalvoLite,
// FileDownload, Fragment, Navigate) and local pages, text and pictures.
bool RunSharedLink(const TLinkDecision& link, const QString& pageUrl, QWidget* from);
