#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringList>
#include <QTranslator>

#include <algorithm>

namespace QtTranslations {

bool installChinese() {
    const QLocale chinese(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
    QLocale::setDefault(chinese);

    // The web engine's pages follow its --lang switch; its own default, the locale's short name
    // "zh", is not one of its languages and would give English pages.
    QStringList flags = qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").split(u' ', Qt::SkipEmptyParts);
    const bool langGiven = std::any_of(flags.cbegin(), flags.cend(),
                                       [](const QString& f) { return f.startsWith(QLatin1String("--lang=")); });
    if (!langGiven) {
        flags.append(QStringLiteral("--lang=zh-CN"));
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.join(u' ').toUtf8());
    }

    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    bool base = false;
    // qtbase: widgets and dialogs; qtwebengine: the browser's few Qt-side texts.
    for (const char* catalogue : {"qtbase", "qtwebengine"}) {
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(chinese, QLatin1String(catalogue), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator);
            base = base || qstrcmp(catalogue, "qtbase") == 0;
        } else {
            delete translator;
        }
    }
    return base;
}

} // namespace QtTranslations
