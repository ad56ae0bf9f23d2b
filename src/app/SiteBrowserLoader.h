#pragma once

#include "SiteBrowser.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class SiteSession;

// Opens the browser plugin (libticket_browser.so, the site browser and the web engine under it)
// when the program first needs the site browser, so that the start and the first windows carry
// none of it.
//
// The plugin is looked for in the program's own layout: "../lib/ticket-client/" from the
// executable's folder (the build tree and the installed package alike), then beside the executable.
namespace SiteBrowserLoader {

inline constexpr char kFileName[] = "libticket_browser.so";

// Where the plugin is looked for, in order, for an executable in executableFolder.
QStringList searchPaths(const QString& executableFolder);

// A new site browser from the plugin, or nullptr with *error (when given) telling why. The plugin
// stays loaded for the rest of the run.
std::unique_ptr<SiteBrowser> load(SiteSession* session, std::function<QString()> mainPageAddress,
                                  QString* error = nullptr);

} // namespace SiteBrowserLoader
