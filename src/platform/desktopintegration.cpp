/*
 * Registers the client with the desktop by writing a shared-mime-info XML file that declares one
 * MIME type per package extension, and a .desktop entry whose MimeType list names those same
 * types. RegisterDesktopIntegration builds both contents from the kTypes table and hands each to
 * writeIfChanged. That helper skips identical files and records any write failure in a shared ok
 * flag. The MIME database is rebuilt only when the XML itself changed.
 */
#include "platform/desktopintegration.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace {
struct FileType {
    const char* ext;
    const char* mime;
    const char* description;
};
const FileType kTypes[] = {
    {"tsa", "application/x-talvo-skin", "Talvo Skin Archive"},
    {"tpi", "application/x-talvo-plugin", "Talvo Plug-In"},
    {"tma", "application/x-talvo-module", "Talvo Module Archive"},
    {"taa", "application/x-talvo-avatar", "Talvo Avatar Archive"},
};

// Writes only when the content differs; true when the file was changed.
bool writeIfChanged(const QString& path, const QByteArray& content, bool* ok)
{
    QFile in(path);
    // A file that cannot be opened, such as a missing one, falls through to the write. ok is only
    // ever cleared here, so one flag collects failures across several calls, and true is returned
    // even when the write failed.
    if (in.open(QIODevice::ReadOnly) && in.readAll() == content)
        return false;
    in.close();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(content) != content.size())
        *ok = false;
    return true;
}

QByteArray desktopQuote(const QString& s)
{
    QString q = s;
    // Backslashes are escaped first; escaped later, they would double the backslashes just added
    // before quotes, backticks and dollar signs.
    q.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\"")).replace(u'`', QStringLiteral("\\`"))
        .replace(u'$', QStringLiteral("\\$"));
    return '"' + q.toUtf8() + '"';
}
}  // namespace

bool RegisterDesktopIntegration(const QString& executable)
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return false;
    bool ok = true;
    QByteArray mimeTypes;
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
    for (const FileType& t : kTypes) {
        xml += QByteArray("  <mime-type type=\"") + t.mime + "\">\n    <comment>" + t.description +
               "</comment>\n    <glob pattern=\"*." + t.ext + "\"/>\n  </mime-type>\n";
        // Each type is followed by a semicolon, the form the MimeType key of the desktop entry
        // takes, including the trailing one.
        mimeTypes += QByteArray(t.mime) + ';';
    }
    xml += "</mime-info>\n";
    const QByteArray desktop = "[Desktop Entry]\nType=Application\nName=Talvo\n"
                               "Comment=Community client: buddies, chats, chat rooms\n"
                               "Exec=" + desktopQuote(executable) + " %f\nTerminal=false\n"
                               "Categories=Network;Chat;InstantMessaging;\nMimeType=" + mimeTypes + "\n";
    const QString mimeDir = data + QStringLiteral("/mime");
    const bool mimeChanged = writeIfChanged(mimeDir + QStringLiteral("/packages/talvo.xml"), xml, &ok);
    writeIfChanged(data + QStringLiteral("/applications/talvo.desktop"), desktop, &ok);
    // The database is rebuilt only after the XML changed and both writes succeeded; a missing
    // update-mime-database tool is skipped and does not make the result false.
    if (mimeChanged && ok) {
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("update-mime-database"));
        if (!tool.isEmpty())
            QProcess::execute(tool, {mimeDir});
    }
    return ok;
}
