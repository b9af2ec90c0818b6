#pragma once
// Input through the X server, as a person's would arrive, for the tests
// that run on the test display.

#include "waitfor.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStringList>
#include <QWidget>
#include <QWindow>

inline bool xdotool(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForFinished(10000) || p.exitCode() != 0) {
        ADD_FAILURE() << "xdotool " << qPrintable(args.join(u' ')) << ": " << p.readAllStandardError().constData();
        return false;
    }
    return true;
}

// Whether the window holding w is on the screen (the program's secondary
// windows live inside the console's work area).
inline bool Exposed(QWidget* w, int timeoutMs = 10000)
{
    return WaitFor(
        [w] {
            QWidget* top = w->window();
            return w->isVisible() && top->windowHandle() && top->windowHandle()->isExposed();
        },
        timeoutMs);
}
