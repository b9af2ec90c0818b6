/*
 * Helpers for tests that drive the ZLB archive reader, compare folder trees and launch the packing
 * tool as a child process. catchZLB turns a thrown EZLBArchive into a plain Thrown value, so a
 * test can assert on its kind, entry and message. snapshot yields a map keyed by relative path, so
 * two trees compare with ==. writeFile and readFile move whole files and report no errors.
 */
#pragma once
// Shared by the package tests: catching the reader's exceptions, snapshots of
// folders, and running talvo-pack.

#include "packages/zlbarchive.h"
#include "qtprint.h"

#include "testpaths.h"
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

// The defaults describe the case where nothing was thrown: thrown false, kind 0, entry -1 and an
// empty message.
struct Thrown {
    bool thrown = false;
    int kind = 0;
    int entry = -1;
    QString message;
};

template <typename F>
Thrown catchZLB(F&& f)
{
    Thrown t;
    try {
        f();
    } catch (const EZLBArchive& e) {
        // Only EZLBArchive is caught here; any other exception leaves catchZLB and reaches the
        // test.
        t = {true, e.Kind(), e.Entry(), e.Message()};
    }
    return t;
}

// Every file and folder below `dir` (hidden ones too), with the contents of
// the files; folders map to "<dir>".
inline QMap<QString, QByteArray> snapshot(const QString& dir)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        // Keys are relative to dir, so snapshots of two different roots that hold the same tree
        // compare equal.
        const QString rel = QDir(dir).relativeFilePath(p);
        if (it.fileInfo().isDir()) {
            out.insert(rel, "<dir>");
        } else {
            QFile f(p);
            // A file that cannot be opened is recorded as "<unreadable>" rather than dropped, so
            // it still shows up in a comparison.
            out.insert(rel, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>"));
        }
    }
    return out;
}

inline void writeFile(const QString& path, const QByteArray& data)
{
    // Parent folders are made first. The results of open and write are ignored, so a failed write
    // shows up only later as unexpected contents.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(data);
}

inline QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as an empty array, the same as an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct PackRun {
    int exitCode = -1;
    QString out, err;
};

inline PackRun runPack(const QStringList& args)
{
    QProcess p;
    p.start(TestBinDir() + QStringLiteral("/talvo-pack"), args);
    p.waitForFinished(60000);
    // A process that did not exit normally reports -1 here, so a test can tell a crash apart from
    // an exit code the tool returned itself.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAllStandardOutput()), QString::fromLocal8Bit(p.readAllStandardError())};
}
