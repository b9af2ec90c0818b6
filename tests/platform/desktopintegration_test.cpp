// The desktop entry and the package MIME types, written under the user's
// data directory.
#include "platform/desktopintegration.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {
// Gives an empty array when the file cannot be opened, so a missing desktop entry or MIME file
// fails the checks below instead of stopping the test.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Splits on '\n' only and returns the first line that starts with "Exec=", or an empty array when
// there is none.
QByteArray execLine(const QByteArray& desktop)
{
    for (const QByteArray& line : desktop.split('\n'))
        if (line.startsWith("Exec="))
            return line;
    return QByteArray();
}
} // namespace

TEST(DesktopIntegration, EntryAndTypesOpenPackagesWithTheProgram)
{
    QTemporaryDir data;
    // XDG_DATA_HOME is pointed at the temporary directory so that registration writes only there;
    // the old value is kept so it can be put back at the end.
    const QByteArray old = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    ASSERT_TRUE(RegisterDesktopIntegration(QStringLiteral("/opt/my talvo/talvo")));
    const QByteArray desktop = readFile(data.filePath(QStringLiteral("applications/talvo.desktop")));
    // The program path has a space in it, so the Exec line must quote it; %f then takes the file
    // that is opened.
    EXPECT_EQ(execLine(desktop), QByteArray("Exec=\"/opt/my talvo/talvo\" %f"));
    EXPECT_TRUE(desktop.contains("MimeType=application/x-talvo-skin;application/x-talvo-plugin;"
                                 "application/x-talvo-module;application/x-talvo-avatar;\n"));
    const QByteArray types = readFile(data.filePath(QStringLiteral("mime/packages/talvo.xml")));
    // Each of the four package extensions needs its own glob element in the MIME package file.
    for (const char* glob : {"*.tsa", "*.tpi", "*.tma", "*.taa"})
        EXPECT_TRUE(types.contains(QByteArray("<glob pattern=\"") + glob + "\"/>")) << glob;

    // The types are known to the desktop's MIME database: a file manager
    // opens a package with the program.
    if (!QStandardPaths::findExecutable(QStringLiteral("update-mime-database")).isEmpty()) {
        const QMimeDatabase db;
        // MatchExtension decides by the name alone, so no file has to exist at /x.
        EXPECT_EQ(db.mimeTypeForFile(QStringLiteral("/x/CoolSkin.tsa"), QMimeDatabase::MatchExtension).name(),
                  QStringLiteral("application/x-talvo-skin"));
        // The extension is written in upper case here and must still give the avatar type.
        EXPECT_EQ(db.mimeTypeForFile(QStringLiteral("/x/happy.TAA"), QMimeDatabase::MatchExtension).name(),
                  QStringLiteral("application/x-talvo-avatar"));
    }
    // A null old value means the variable was not set before, so it is removed rather than set to
    // an empty value.
    if (old.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", old);
}
