#pragma once
// Whether the browser window (Chromium through Qt WebEngine) can be used on
// this machine.
//
// BrowserPrecheck is cheap and starts nothing: the engine's helper program
// QtWebEngineProcess is there, the platform plug-in can show pages (not
// "minimal"), TALVO_NO_BROWSER is not set, and a process running as root
// has Chromium's sandbox switched off (QTWEBENGINE_DISABLE_SANDBOX, or
// --no-sandbox in QTWEBENGINE_CHROMIUM_FLAGS): as root with the sandbox on,
// Chromium ends the whole process at its first page, so that case must be
// refused before anything starts it.
//
// The check runs once per run, when a browser window is first wanted: the
// precheck, then a hidden page loads a small data: document (15 s at most)
// beside the event loop. The answer is kept for the rest of the run; when it
// is no, the HTML window serves every page.
//
// No WebEngine header here: this file is included by the main window.

#include <QProcessEnvironment>
#include <QString>
#include <functional>

// What the precheck looks at; the system's values or a test's.
struct TBrowserEnv {
    bool root = false;
    QProcessEnvironment vars;
    QString platform;   // the Qt platform plug-in's name
    QString libexecDir; // Qt's directory of helper programs
    QString appDir;     // the directory of our executable
    std::function<bool(const QString& path)> executable;
};

TBrowserEnv SystemBrowserEnv();

// why: the reason when the answer is false.
bool BrowserPrecheck(const TBrowserEnv& env, QString* why = nullptr);
bool BrowserPrecheck(QString* why = nullptr);

// Calls done with the answer: at once when it is known, else from the event
// loop when the check (started now, if it is not under way) has one.
void WhenBrowserChecked(std::function<void(bool usable)> done);
// The answer, waiting for it in a local event loop when the check has not
// answered yet (for callers that can wait; windows use WhenBrowserChecked).
bool BrowserUsable();
// For tests: 0 or 1 makes BrowserUsable answer that without a check; -1
// goes back to the real check (its answer, once made, is kept).
void SetBrowserUsableForTesting(int answer);

// The engine's Chromium version ("102.0.5005.177"); starts nothing.
QString BrowserEngineVersion();

// Keeps the engine's known start-up remarks (sandbox switched off, no GPU
// offscreen) off standard error unless diagnostics are on. Install before
// the application object; other messages pass on unchanged.
void InstallBrowserMessageFilter();
// The filter's decision, for tests.
bool IsQuietBrowserMessage(const char* category, const QString& message);
