#pragma once
// Input through the X server, as a person's would arrive, for the tests
// that run on the test display.

#include "waitfor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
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

// The clicks and typing of the tests that check a click lands where it is
// meant (the other tests keep variants of their own).
namespace xinput {

// A click through the X server at a point of a widget (its middle when none
// is given); it must land on that widget.
inline bool Click(QWidget* w, QPoint at = QPoint(-1, -1), int repeat = 1)
{
    if (!w || !Exposed(w))
        return false;
    if (at.x() < 0)
        at = w->rect().center();
    const QPoint g = w->mapToGlobal(at);
    QWidget* there = QApplication::widgetAt(g);
    if (there != w && !w->isAncestorOf(there)) {
        ADD_FAILURE() << "a click meant for " << qPrintable(w->objectName()) << " would land on "
                      << (there ? there->metaObject()->className() : "nothing");
        return false;
    }
    // (--sync would wait for ever when the pointer is there already: a
    // second click on the same scroll arrow.)
    const bool ok = xdotool({QStringLiteral("mousemove"), QString::number(g.x()), QString::number(g.y()),
                             QStringLiteral("sleep"), QStringLiteral("0.05"), QStringLiteral("click"),
                             QStringLiteral("--repeat"), QString::number(repeat), QStringLiteral("1")});
    Pump(150);
    return ok;
}

inline bool TypeInto(QLineEdit* edit, const QString& text)
{
    if (!Click(edit) || !WaitFor([edit] { return edit->hasFocus(); }, 10000))
        return false;
    xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), text});
    return WaitFor([&] { return edit->text() == text; }, 10000);
}

} // namespace xinput
