/*
 * Each TFileHolder adds itself to a process-wide list when constructed and removes itself when
 * destroyed. FileInUse asks every registered holder for its current files and compares absolute
 * paths, directly or after stripping a part-file suffix.
 */
#include "config/filesinuse.h"

#include <QFileInfo>
#include <QList>
#include <QRegularExpression>

namespace {
QList<const TFileHolder*>& holders()
{
    static QList<const TFileHolder*> list;
    return list;
}
} // namespace

TFileHolder::TFileHolder()
{
    holders().append(this);
}

TFileHolder::~TFileHolder()
{
    holders().removeAll(this);
}

bool FileInUse(const QString& file)
{
    const QString target = QFileInfo(file).absoluteFilePath();
    // "<target>.part" and "<target>.<n>.part".
    static const QRegularExpression partOf(QStringLiteral("^(.*?)(\\.[0-9]+)?\\.part$"));
    for (const TFileHolder* h : holders()) {
        for (const QString& held : h->FilesHeld()) {
            const QString path = QFileInfo(held).absoluteFilePath();
            if (path == target)
                return true;
            const QRegularExpressionMatch m = partOf.match(path);
            if (m.hasMatch() && m.captured(1) == target)
                return true;
        }
    }
    return false;
}
