/*
 * Makes a temporary directory, sets it as AppDir on construction, and offers helpers that take
 * paths relative to it; QTemporaryDir removes it with the object.
 */
#pragma once
// A program tree in a temporary directory, installed as AppDir for the
// lifetime of the object.

#include "config/appdir.h"
#include "qtprint.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

class TestTree {
public:
    TestTree()
    {
        SetAppDir(FDir.path());
    }
    // With an empty rel the result ends in '/'.
    QString path(const QString& rel = QString()) const { return FDir.path() + u'/' + rel; }
    void mkdir(const QString& rel) const { QDir().mkpath(path(rel)); }
    // Creates the parent folders first and truncates any existing file.
    void write(const QString& rel, const QByteArray& data) const
    {
        QDir().mkpath(QFileInfo(path(rel)).absolutePath());
        QFile f(path(rel));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(data);
    }
    QByteArray read(const QString& rel) const
    {
        QFile f(path(rel));
        // A missing or unreadable file gives an empty array.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    bool exists(const QString& rel) const { return QFileInfo::exists(path(rel)); }

private:
    QTemporaryDir FDir;
};
