/*
 * Loads libTalvoRes.so from the program directory and resolves its TalvoResFind. Resource asks
 * that function for a pointer and a size and copies those bytes, so a result outlives the library.
 * Without the function, every lookup gives an empty array.
 */
#include "platform/resourcelib.h"

TResourceLibrary::TResourceLibrary(const QString& appDir)
{
    QString dir = appDir;
    if (!dir.endsWith(u'/'))
        dir += u'/';
    FLib.setFileName(dir + QStringLiteral("libTalvoRes.so"));
    if (FLib.load())
        FFind = reinterpret_cast<FindFn>(FLib.resolve("TalvoResFind"));
}

TResourceLibrary::~TResourceLibrary()
{
    if (FLib.isLoaded())
        FLib.unload();
}

QByteArray TResourceLibrary::Resource(const char* name, const char* type) const
{
    if (!FFind)
        return QByteArray();
    const unsigned char* data = nullptr;
    unsigned long size = 0;
    if (!FFind(name, type, &data, &size) || !data)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}
