#pragma once
// The texts of language section "module" that the module code shows, each
// with the English wording as a stand-in when the language database lacks
// it (a module error must never come out as an empty box).

#include <QString>
#include <QVariantList>

QString ModuleText(int number);
// The text formatted with the language database's %s/%d directives.
QString ModuleTextF(int number, const QVariantList& args);
