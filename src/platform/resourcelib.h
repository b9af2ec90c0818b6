#pragma once
// The resource library libTalvoRes.so beside the executable: pictures of the
// splash window and the wizard, looked up by name and type at run time.

#include <QByteArray>
#include <QLibrary>
#include <QString>

class TResourceLibrary {
public:
    // Loads <appDir>/libTalvoRes.so; Loaded() tells whether that worked.
    explicit TResourceLibrary(const QString& appDir);
    ~TResourceLibrary();
    bool Loaded() const { return FFind != nullptr; }
    QString ErrorString() const { return FLib.errorString(); }
    // The bytes of a resource; empty when there is none.
    QByteArray Resource(const char* name, const char* type) const;

private:
    using FindFn = int (*)(const char*, const char*, const unsigned char**, unsigned long*);
    QLibrary FLib;
    FindFn FFind = nullptr;
};
