#pragma once
// The names of the META HTTP-EQUIV tags a TWebFileInfo reads from its page;
// an empty name is not read.

#include <QString>

struct TWfiTags {
    QString AuthorTag;
    QString AuthorEMailTag;
    QString DateTag;
    QString DownloadTag;
    QString ProductNameTag;
    QString ReadMeTag;
    QString ReadMeExtTag;
    QString RedirectTag;
    QString RunParamsTag;
    QString VersionTag;
    // The signed description (web/updatesignature.h): the SHA-256 of the
    // file DownloadTag names, of the program archive, and the signature.
    // With SignatureTag set a page counts only when it verifies.
    QString InstallerHashTag;
    QString ArchiveHashTag;
    QString SignatureTag;

    bool AllEmpty() const
    {
        return AuthorTag.isEmpty() && AuthorEMailTag.isEmpty() && DateTag.isEmpty() && DownloadTag.isEmpty() &&
               ProductNameTag.isEmpty() && ReadMeTag.isEmpty() && ReadMeExtTag.isEmpty() && RedirectTag.isEmpty() &&
               RunParamsTag.isEmpty() && VersionTag.isEmpty() && InstallerHashTag.isEmpty() &&
               ArchiveHashTag.isEmpty() && SignatureTag.isEmpty();
    }
};
