/*
 * Registers Song-style faces to stand in for 宋体, tried in the order listed.
 */
#include "messages/SongFont.h"

#include <QFont>
#include <QStringList>

void substituteSongFont() {
    // The static's initializer runs the lambda once per process, even when first calls come at the
    // same time.
    static const bool installed = [] {
        QFont::insertSubstitutions(QStringLiteral("宋体"),
                                   {QStringLiteral("SimSun"), QStringLiteral("NSimSun"),
                                    QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC")});
        return true;
    }();
    Q_UNUSED(installed);
}
