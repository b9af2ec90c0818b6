#pragma once
// The steerable test module, opened by the test itself: it stays in memory
// between the wrapper's loads, so its settings and call log live on.

#include "testpaths.h"
#include <QString>
#include <QStringList>
#include <dlfcn.h>

class TestModule {
public:
    static QString path() { return TestBinaryDir() + QStringLiteral("/tests/testmodules/steerable.tpi"); }
    static QString noExportPath() { return TestBinaryDir() + QStringLiteral("/tests/testmodules/noexport.tpi"); }

    TestModule()
    {
        FHandle = dlopen(path().toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        FSet = reinterpret_cast<void (*)(const char*, int)>(dlsym(FHandle, "talvo_test_set"));
        FReset = reinterpret_cast<void (*)()>(dlsym(FHandle, "talvo_test_reset"));
        FLog = reinterpret_cast<const char* (*)()>(dlsym(FHandle, "talvo_test_log"));
        FRefs = reinterpret_cast<int (*)()>(dlsym(FHandle, "talvo_test_refs"));
        FNote = reinterpret_cast<void (*)(const char*)>(dlsym(FHandle, "talvo_test_note"));
        FReset();
    }
    ~TestModule()
    {
        FReset();
        dlclose(FHandle);
    }
    bool ok() const { return FHandle && FSet && FReset && FLog && FRefs && FNote; }
    void set(const char* key, int value) { FSet(key, value); }
    QStringList log() const { return QString::fromLatin1(FLog()).split(u'\n', Qt::SkipEmptyParts); }
    void clearLog()
    {
        // reset keeps nothing; keep the settings by replaying them is not
        // needed: tests clear the log only between phases of one setup.
        FClearMark = log().size();
    }
    QStringList logSinceMark() const { return log().mid(FClearMark); }
    int refs() const { return FRefs(); }
    void note(const char* line) { FNote(line); }

private:
    void* FHandle = nullptr;
    void (*FSet)(const char*, int) = nullptr;
    void (*FReset)() = nullptr;
    const char* (*FLog)() = nullptr;
    int (*FRefs)() = nullptr;
    void (*FNote)(const char*) = nullptr;
    int FClearMark = 0;
};
