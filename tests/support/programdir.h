#pragma once
// A client program directory made from the shipped tree and the built
// resource library, for tests and drivers that start the real client.
// Finds the shipped tree through testpaths.h.

#include "testpaths.h"
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>

inline void CopyTree(const QString& from, const QString& to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        const QString dst = to + f.mid(from.size());
        QDir().mkpath(QFileInfo(dst).absolutePath());
        QFile::copy(f, dst);
    }
}

inline void MakeProgramDir(const QString& dir)
{
    const QString src = (TestSourceDir() + QStringLiteral("/data"));
    for (const char* sub : {"lang", "skins", "media", "avatar"})
        CopyTree(src + u'/' + QLatin1String(sub), dir + u'/' + QLatin1String(sub));
    for (const char* d : {"db", "files", "html", "modules"})
        QDir().mkpath(dir + u'/' + QLatin1String(d));
    QFile::copy(src + QStringLiteral("/talvo.ini"), dir + QStringLiteral("/talvo.ini"));
    QFile::copy((TestBinDir() + QStringLiteral("/libTalvoRes.so")), dir + QStringLiteral("/libTalvoRes.so"));
}
