/*
 * Looks up texts of the language section "module" by number and falls back to built-in English
 * wording when the language database gives nothing. ModuleTextF formats the chosen text with
 * DFormat, so the %s and %d directives of a fallback must match the arguments its callers pass.
 */
#include "plugins/moduletexts.h"

#include "config/dformat.h"
#include "config/lang.h"

#include <QHash>

namespace {
const QHash<int, const char*>& fallbacks()
{
    // The numbers have gaps; a number missing both here and in the database gives an empty string.
    static const QHash<int, const char*> texts{
        {1, "Connecting to the module server..."},
        {2, "Reading the module list of the server..."},
        {3, "Reading the module description..."},
        {4, "Downloading the module..."},
        {5, "%s bytes received (%s)"},
        {6, "%s bytes received"},
        {7, " - Esc cancels"},
        {8, "The module %s has been installed."},
        {12, "Reading the module list..."},
        {36, "Modules"},
        {37, "The module server could not be reached."},
        {42, "The module could not be started."},
        {43, "A newer version of this module is available. Download it now?"},
        {44, "Delete the old version"},
        {45, "&Start download"},
        {46, "&Cancel download"},
        {49, "No module is loaded."},
        {50, "The module %s cannot be used: %s."},
        {51, "The module reported an error."},
        {52, "Error number"},
        {53, "Error text"},
        {54, "No module description is open."},
        {55, "The module file does not exist."},
        {56, "The module could not be loaded."},
        {58, "Ready."},
        {60, "it does not export TALVOPlugInCreate"},
        {61, "it refused to create its object"},
        {62, "it does not offer the module interface"},
        {63, "its module interface is incomplete"},
        {64, "it reported a failure when it was started"},
        {65, "it handed back a record that is not the size it was given"},
        {66, "it threw an exception"},
        {67, "it handed back a text without its end"},
        {68, "it asked for an impossible size (%d)"},
    };
    return texts;
}
} // namespace

QString ModuleText(int number)
{
    // Any non-empty database text wins over the fallback.
    const QString t = LangText(QStringLiteral("module"), number);
    if (!t.isEmpty())
        return t;
    return QString::fromLatin1(fallbacks().value(number, ""));
}

QString ModuleTextF(int number, const QVariantList& args)
{
    // With the database lacking it, number 8 with {"chat.tpi"} gives "The module chat.tpi has been
    // installed.".
    return DFormat(ModuleText(number), args);
}
