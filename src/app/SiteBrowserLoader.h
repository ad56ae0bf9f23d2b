#pragma once

#include "browser/SiteBrowser.h"

#include <QString>

#include <functional>
#include <memory>

class SiteSession;

// Opens the browser plugin (libticket_browser.so, the site browser and the web engine under it)
// when the program first needs the site browser, so that the start and the first windows carry
// none of it.
// It is looked for where the program's plugins are (ProgramPlugins).
namespace SiteBrowserLoader {

inline constexpr char kFileName[] = "libticket_browser.so";

// A new site browser from the plugin, or nullptr with *error (when given) telling why. The plugin
// stays loaded for the rest of the run.
std::unique_ptr<SiteBrowser> load(SiteSession* session, std::function<QString()> mainPageAddress,
                                  QString* error = nullptr, const QString& fileName = QLatin1String(kFileName));

} // namespace SiteBrowserLoader
