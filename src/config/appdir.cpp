/*
 * Keeps the program directory in process-wide state, chosen from --appdir, the TALVO_APPDIR
 * environment variable or the executable's location. InitAppDir sets that state at start-up, along
 * with the packaged flag and any problem in preparing the user's copy. AppDir works out a fallback
 * itself only while nothing is set yet. Every stored directory passes through withSlash, so
 * callers can append relative paths directly.
 */
#include "config/appdir.h"

#include "config/usertree.h"

#include <QCoreApplication>
#include <QDir>

namespace {
QString g_appDir;
QString g_problem;
bool g_packaged = false;

QString withSlash(QString dir)
{
    // Makes the path absolute and drops '.' and '..' parts before the single trailing '/' is
    // added.
    dir = QDir::cleanPath(QDir(dir).absolutePath());
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}
} // namespace

QString AppDir()
{
    // Empty means neither InitAppDir nor SetAppDir has run yet; the directory found here is kept
    // for later calls.
    if (g_appDir.isEmpty()) {
        const QString env = qEnvironmentVariable("TALVO_APPDIR");
        if (!env.isEmpty())
            g_appDir = withSlash(env);
        else if (QCoreApplication::instance())
            g_appDir = withSlash(QCoreApplication::applicationDirPath());
        else
            g_appDir = withSlash(QDir::currentPath());
    }
    return g_appDir;
}

QStringList InitAppDir(const QStringList& args)
{
    QStringList rest;
    QString dir;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // A trailing --appdir with no value after it falls through and stays in the returned
        // arguments.
        if (a == QLatin1String("--appdir") && i + 1 < args.size()) {
            dir = args[++i];
        } else if (a.startsWith(QLatin1String("--appdir="))) {
            dir = a.mid(9);
        } else {
            rest << a;
        }
    }
    if (dir.isEmpty())
        dir = qEnvironmentVariable("TALVO_APPDIR");
    g_packaged = false;
    g_problem.clear();
    if (dir.isEmpty()) {
        dir = ProgramFilesDir();
        // An installed package's tree is read-only: the user's directory
        // is a copy of it, made or brought up to date here.
        if (IsPackagedTree(dir)) {
            g_packaged = true;
            const QString installed = dir;
            dir = PackagedUserDir();
            // A failure that left no message still gets one, so AppDirProblem is non-empty
            // whenever preparation failed.
            if (!PrepareUserTree(installed, dir, &g_problem) && g_problem.isEmpty())
                g_problem = QStringLiteral("cannot prepare %1").arg(dir);
        }
    }
    g_appDir = withSlash(dir);
    return rest;
}

void SetAppDir(const QString& dir)
{
    g_appDir = withSlash(dir);
}

QString ProgramFilesDir()
{
    return withSlash(QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath());
}

bool RunningFromPackage()
{
    return g_packaged;
}

QString AppDirProblem()
{
    return g_problem;
}

QString ResourceLibraryDir()
{
    return g_packaged ? ProgramFilesDir() : AppDir();
}
