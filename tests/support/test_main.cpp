// main() of every test binary: the Qt application object the tests need,
// then GoogleTest. TALVO_TEST_APP picks the application class.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <QtGlobal>
#include <unistd.h>

#if TALVO_TEST_APP == 2
#include <QApplication>
using TestApp = QApplication;
#elif TALVO_TEST_APP == 1
#include <QGuiApplication>
using TestApp = QGuiApplication;
#else
#include <QCoreApplication>
using TestApp = QCoreApplication;
#endif

int main(int argc, char** argv)
{
    // Widget tests run without a display; Qt wants a private runtime dir.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") || !QDir(qEnvironmentVariable("XDG_RUNTIME_DIR")).exists()) {
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    }
    // Settings Qt keeps for itself (the file dialog's last folder and
    // history) and the engine's profile data go to a home of the run's own,
    // not to the user's: one run's last folder must not steer the next's
    // dialog. Tests that need these directories set their own.
    QTemporaryDir home;
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(var, (home.path() + u'/' + QLatin1String(var)).toLocal8Bit());
#if TALVO_TEST_APP == 2
    // What the browser window's engine needs before the application object.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
#endif
    // As root the web engine runs only with its sandbox off, as the run
    // command sets it; without that the start-up browser check fails and
    // every main-window test would get its warning. Tests of the check
    // inject their own environment.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    TestApp app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
