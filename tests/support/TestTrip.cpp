/*
 * Writes the default trip into config.ini's trip section key by key, in the order entries gives,
 * and can also make its train the chosen one.
 */
#include "support/TestTrip.h"

#include "config/SelectedTrain.h"
#include "settings/IniFile.h"
#include "settings/ProgramFolder.h"
#include "json/JsonValue.h"

namespace TestTrip {

QList<std::pair<QString, QString>> entries() {
    return {
        {QStringLiteral("qsz"), QStringLiteral("北京南")},
        {QStringLiteral("zdz"), QStringLiteral("上海虹桥")},
        {QStringLiteral("ccrq"), kRideDate},
        {QStringLiteral("zx"), QStringLiteral("硬座")},
        {QStringLiteral("ccr"), QStringLiteral("张三")},
        {QStringLiteral("sfz"), QStringLiteral("110101199001011237")},
        {QStringLiteral("sjh"), QStringLiteral("13800138000")},
        {QStringLiteral("wz"), QStringLiteral("1")},
        {QStringLiteral("cc"), kTrainJson},
    };
}

bool set(const QString& key, const QString& value) {
    return IniFile::write(kSection, key, value, configPath());
}

bool write(bool chooseTrain) {
    bool written = true;
    for (const auto& [key, value] : entries())
        written = set(key, value) && written;
    // Whether the train choice succeeds does not change the result.
    if (chooseTrain)
        SelectedTrain::set(parseJson(kTrainJson));
    return written;
}

} // namespace TestTrip
