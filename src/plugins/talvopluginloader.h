#pragma once
// Loaders list modules and read one module's description from a source:
// the local loader from the modules folder (the module itself through a
// wrapper, its long description from <name>.diz beside it), the FTP loader
// from the module server (descriptions from <name>.ini and <name>.diz
// there, fetched into temporary files in the modules folder) which also
// downloads modules.
//
// Errors. RaiseError(code) tells the user the code's message through
// OnReport (the module dialog shows it in a notification and puts the
// normal cursor back) and then ends the operation with a silent abort
// (EPlugInLoaderAbort) that callers catch where they carry on.
//
//   1     every loader  no module description is open
//   1024  local         the module file does not exist
//   1025  local         the module could not be loaded
//   2048  FTP           no local loader given
//   2049  FTP           an FTP failure
//
// Names that reach a loader (a list entry, a server's listing) are used
// only when they are plain file names; a server's listing keeps only such
// names ending in .tpi, so nothing from the server becomes a path outside
// the modules folder.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>

class TTALVOPlugInWrapper;
class TIniFile;
class TFtpClient;

class ETALVOPlugInLoader : public std::runtime_error {
public:
    ETALVOPlugInLoader(const QString& message, int errorCode)
        : std::runtime_error(message.toStdString()), FMessage(message), FErrorCode(errorCode)
    {
    }
    const QString& Message() const { return FMessage; }
    int ErrorCode() const { return FErrorCode; }

private:
    QString FMessage;
    int FErrorCode;
};
class ETALVOPlugInLoaderLocal : public ETALVOPlugInLoader {
public:
    using ETALVOPlugInLoader::ETALVOPlugInLoader;
};
class ETALVOPlugInLoaderFTP : public ETALVOPlugInLoader {
public:
    using ETALVOPlugInLoader::ETALVOPlugInLoader;
};

// The silent end of an operation after its error was reported.
struct EPlugInLoaderAbort {
    int ErrorCode = 0;
};

class TTALVOPlugInLoader {
public:
    virtual ~TTALVOPlugInLoader();

    [[noreturn]] virtual void RaiseError(int code);
    virtual QString GetErrorMessage(int code) const;
    virtual bool ListModules(QStringList& list) = 0;
    virtual QString GetName() = 0;
    virtual QString GetShortDescription() = 0;
    virtual QString GetAuthor() = 0;
    virtual QString GetCompany() = 0;
    virtual QString GetCopyright() = 0;
    virtual int GetMajorVersion() = 0;
    virtual int GetMinorVersion() = 0;
    virtual QString GetDescription() = 0;
    virtual void OpenModule(const QString& fileName) = 0;
    virtual void CloseModule() = 0;

    bool IsOpen() const { return FOpen; }

    // How an error reaches the user (set by the module dialog); unset, the
    // error only ends the operation.
    static std::function<void(const ETALVOPlugInLoader& error)> OnReport;

protected:
    void requireOpen();
    virtual void raise(const QString& message, int code);
    bool FOpen = false;
};

class TTALVOPlugInLoaderLocal : public TTALVOPlugInLoader {
public:
    TTALVOPlugInLoaderLocal();
    ~TTALVOPlugInLoaderLocal() override;

    // The program's modules folder, with a trailing '/'.
    const QString& ModulesDir() const { return FModulesDir; }

    QString GetErrorMessage(int code) const override;
    bool ListModules(QStringList& list) override;
    QString GetName() override;
    QString GetShortDescription() override;
    QString GetAuthor() override;
    QString GetCompany() override;
    QString GetCopyright() override;
    int GetMajorVersion() override;
    int GetMinorVersion() override;
    QString GetDescription() override;
    void OpenModule(const QString& fileName) override;
    void CloseModule() override;
    bool ModuleExists(const QString& fileName) const;

protected:
    void raise(const QString& message, int code) override;

private:
    QString FModulesDir;
    QString FOpenName;
    std::unique_ptr<TTALVOPlugInWrapper> FWrapper;
};

// The module names of a server's name listing (one a line): plain file
// names ending in .tpi, each once; everything else is dropped.
QStringList ModuleNamesFromListing(const QByteArray& listing);

// The module server: the INI Modules/FTPHost and Modules/FTPPort (default
// 127.0.0.1 and 21), directory "modules".
QString ModuleServerHost();
int ModuleServerPort();

class TTALVOPlugInLoaderFTP : public TTALVOPlugInLoader {
public:
    explicit TTALVOPlugInLoaderFTP(TTALVOPlugInLoaderLocal* local);
    ~TTALVOPlugInLoaderFTP() override;

    QString GetErrorMessage(int code) const override;
    void Connect();
    void Disconnect();
    bool Connected() const { return FConnected; }
    bool ListModules(QStringList& list) override;
    QString GetName() override;
    QString GetShortDescription() override;
    QString GetAuthor() override;
    QString GetCompany() override;
    QString GetCopyright() override;
    int GetMajorVersion() override;
    int GetMinorVersion() override;
    QString GetDescription() override;
    void OpenModule(const QString& fileName) override;
    void CloseModule() override;
    qint64 GetRemoteSize(const QString& remoteName);
    // Fetches a module file of the server into localPath; progress gets the
    // bytes so far and may set cancel. On failure the local file is deleted
    // and error 2049 raised; a cancelled download counts as a failure too.
    void Download(const QString& remoteName, const QString& localPath,
                  const std::function<void(qint64 bytes, bool& cancel)>& progress);
    TFtpClient& Client() { return *FClient; }

protected:
    void raise(const QString& message, int code) override;

private:
    QString tempPath(const char* name) const;
    QString iniString(const char* key);
    TTALVOPlugInLoaderLocal* FLocal = nullptr;
    std::unique_ptr<TFtpClient> FClient;
    bool FConnected = false;
    std::unique_ptr<TIniFile> FIni;
    QString FIniFile, FDizFile;
};
