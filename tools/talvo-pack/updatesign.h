#pragma once
// talvo-pack's update signing: the key pair of a product site and the signed
// check page (web/updatesignature.h).
//
//   talvo-pack --genkey PRIVATE PUBLIC
//   talvo-pack --sign PAGE --key PRIVATE (--installer FILE | --installer-sha256 HEX)
//              (--archive FILE | --archive-sha256 HEX) [--out FILE]
//   talvo-pack --verify-page PAGE --key PUBLIC [--installer FILE] [--archive FILE]

#include <QStringList>

inline constexpr const char* kUpdateUsage =
    "       talvo-pack --genkey PRIVATE PUBLIC\n"
    "       talvo-pack --sign PAGE --key PRIVATE (--installer FILE | --installer-sha256 HEX)\n"
    "                  (--archive FILE | --archive-sha256 HEX) [--out FILE]\n"
    "       talvo-pack --verify-page PAGE --key PUBLIC [--installer FILE] [--archive FILE]\n";

inline constexpr const char* kUpdateHelp =
    "  --genkey      make an Ed25519 key pair for signing the update check page;\n"
    "                an existing PRIVATE is kept (PUBLIC is written from it)\n"
    "  --sign        write the check page's dfs-sha256, dfs-archive-sha256 and\n"
    "                dfs-signature tags for its dfs-name, dfs-version, dfs-date and\n"
    "                dfs-url (in place, or to --out)\n"
    "  --verify-page check a signed check page with the public key, and the files'\n"
    "                SHA-256 when they are named\n";

// Whether args ask for one of the modes above.
bool IsUpdateCommand(const QStringList& args);
// Runs it: 0 done, 1 failed, 2 wrong arguments.
int RunUpdateCommand(const QStringList& args);
