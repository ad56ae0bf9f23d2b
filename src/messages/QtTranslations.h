#pragma once

// Qt's own texts in Chinese, whatever the desktop's language: the buttons of message boxes and
// dialogs ("确定", "取消", "关闭"), the text boxes' context menus ("复制", "粘贴"), the calendar's
// month and day names, and the site browser's own pages (a certificate or network error page),
// as a Chinese desktop shows them. The client speaks Chinese only; its own texts are Chinese in
// the source.
//
// Call once the QCoreApplication exists and before the site browser first starts (the web engine
// takes its language when it starts).
namespace QtTranslations {

// Loads Qt's Chinese translations (Debian's qt6-translations-l10n, from Qt's translations folder)
// into the application and makes Chinese (China) the default locale, which the web engine takes for
// its pages. True when Qt's base translation was found; without it Qt's texts stay in English and
// nothing else is lost.
bool installChinese();

} // namespace QtTranslations
