/*
 * Implements the base loader's error path and the local loader, which reads modules from the
 * program's modules folder. Every failure goes through RaiseError. It looks up the code's message,
 * where a subclass overrides GetErrorMessage and falls back to the base. It reports the message
 * through raise, whose override picks the exception type, and then throws EPlugInLoaderAbort. The
 * local loader holds at most one open module, as a wrapper plus its file name. OpenModule closes
 * the previous module first, and every getter requires an open one.
 */
#include "plugins/talvopluginloader.h"

#include "config/appdir.h"
#include "config/codec.h"
#include "config/fileutil.h"
#include "plugins/moduletexts.h"
#include "plugins/talvopluginwrapper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// One handler shared by every loader of every kind.
std::function<void(const ETALVOPlugInLoader& error)> TTALVOPlugInLoader::OnReport;

namespace {
// A long description is text for a memo; more than this is no description.
constexpr qint64 kMaxDescription = 64 * 1024;
} // namespace

TTALVOPlugInLoader::~TTALVOPlugInLoader() = default;

QString TTALVOPlugInLoader::GetErrorMessage(int code) const
{
    return code == 1 ? ModuleText(54) : QString();
}

void TTALVOPlugInLoader::raise(const QString& message, int code)
{
    const ETALVOPlugInLoader e(message, code);
    if (OnReport)
        OnReport(e);
}

void TTALVOPlugInLoader::RaiseError(int code)
{
    const QString message = GetErrorMessage(code);
    if (!message.isEmpty())
        raise(message, code);
    // Thrown even when the code has no message and nothing was reported, so a caller never carries
    // on after an error.
    throw EPlugInLoaderAbort{code};
}

void TTALVOPlugInLoader::requireOpen()
{
    if (!FOpen)
        RaiseError(1);
}

// ---------------------------------------------------------------------------

TTALVOPlugInLoaderLocal::TTALVOPlugInLoaderLocal() : FModulesDir(AppDir() + QStringLiteral("modules/")) {}

TTALVOPlugInLoaderLocal::~TTALVOPlugInLoaderLocal()
{
    CloseModule();
}

QString TTALVOPlugInLoaderLocal::GetErrorMessage(int code) const
{
    switch (code) {
    case 1024:
        return ModuleText(55);
    case 1025:
        return ModuleText(56);
    default:
        return TTALVOPlugInLoader::GetErrorMessage(code);
    }
}

void TTALVOPlugInLoaderLocal::raise(const QString& message, int code)
{
    const ETALVOPlugInLoaderLocal e(message, code);
    if (OnReport)
        OnReport(e);
}

bool TTALVOPlugInLoaderLocal::ListModules(QStringList& list)
{
    list.clear();
    QDir dir(FModulesDir);
    dir.setNameFilters({QStringLiteral("*.tpi")});
    // Hidden files and folders are left out; the file system's order.
    list = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    return !list.isEmpty();
}

bool TTALVOPlugInLoaderLocal::ModuleExists(const QString& fileName) const
{
    // Only a plain name is joined to the modules folder. A directory of that name does not count.
    return IsPlainFileName(fileName) && QFileInfo(FModulesDir + fileName).isFile();
}

void TTALVOPlugInLoaderLocal::OpenModule(const QString& fileName)
{
    CloseModule();
    // RaiseError throws, so the wrapper is only built for a file that exists.
    if (!ModuleExists(fileName))
        RaiseError(1024);
    try {
        FWrapper = std::make_unique<TTALVOPlugInWrapper>(FModulesDir + fileName, 1, 0);
    } catch (const ETALVOPlugInWrapper&) {
        FWrapper.reset();
        RaiseError(1025);
    }
    // These are set only after the wrapper exists, so IsOpen never reports a half-opened module.
    FOpenName = fileName;
    FOpen = true;
}

void TTALVOPlugInLoaderLocal::CloseModule()
{
    FWrapper.reset();
    FOpenName.clear();
    FOpen = false;
}

QString TTALVOPlugInLoaderLocal::GetName()
{
    requireOpen();
    return FWrapper->Name();
}
QString TTALVOPlugInLoaderLocal::GetShortDescription()
{
    requireOpen();
    return FWrapper->ShortDescription();
}
QString TTALVOPlugInLoaderLocal::GetAuthor()
{
    requireOpen();
    return FWrapper->Author();
}
QString TTALVOPlugInLoaderLocal::GetCompany()
{
    requireOpen();
    return FWrapper->Company();
}
QString TTALVOPlugInLoaderLocal::GetCopyright()
{
    requireOpen();
    return FWrapper->Copyright();
}
int TTALVOPlugInLoaderLocal::GetMajorVersion()
{
    requireOpen();
    return FWrapper->MajorVersion();
}
int TTALVOPlugInLoaderLocal::GetMinorVersion()
{
    requireOpen();
    return FWrapper->MinorVersion();
}

QString TTALVOPlugInLoaderLocal::GetDescription()
{
    requireOpen();
    // The description sits beside the module under its base name: chat.tpi reads chat.diz, and
    // my.chat.tpi reads my.chat.diz.
    QFile f(FModulesDir + QFileInfo(FOpenName).completeBaseName() + QStringLiteral(".diz"));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // At most 64 KiB are read; a missing or unreadable file gives an empty description, not an
    // error.
    return FromAnsi(f.read(kMaxDescription));
}
