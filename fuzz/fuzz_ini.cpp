// INI text from anywhere (a package's skin or avatar description, a hand-
// edited talvo.ini): reading must never crash, and a write must read back.
#include "config/codec.h"
#include "config/inifile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    TMemIniFile ini(QString(), bytes);
    const QStringList sections = ini.ReadSections();
    for (const QString& s : sections) {
        for (const auto& kv : ini.ReadSectionValues(s)) {
            if (kv.second.size() > kIniMaxValueLength)
                std::abort();
            int v;
            ParseIniInteger(kv.second, v);
            ini.ReadDate(s, kv.first, QDate());
        }
    }
    // Derive a section, key and value from the input and write them.
    const QString section = QStringLiteral("S") + FromAnsi(bytes.left(8)).remove(u']').remove(u'[').trimmed();
    const QString key = QStringLiteral("K") + FromAnsi(bytes.mid(8, 8)).remove(u'=').remove(u';').trimmed();
    const QString value = QStringLiteral("v") + FromAnsi(bytes.mid(16, 32)).simplified() + QStringLiteral("v");
    ini.WriteString(section, key, value);
    const QString back = ini.ReadString(section, key);
    if (section.contains(u'\n') || section.contains(u'\r') || key.contains(u'\n') || key.contains(u'\r'))
        return 0;
    if (back != value.left(kIniMaxValueLength))
        std::abort();
    ini.DeleteKey(section, key);
    ini.EraseSection(section);
    return 0;
}
