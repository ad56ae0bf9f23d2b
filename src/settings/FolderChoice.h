#pragma once

#include <QString>

// Where the client keeps its files (config.ini, station_name.ini, code.jpg, the reply files).
//
// One rule: beside the executable when the client can write there and it is not a system folder
// (a build folder, a portable copy: everything stays together, as it always has); otherwise in
// the user's configuration folder, made when missing, for the user alone (0700; an installed
// program under /usr, or any folder the user cannot write). In the user's folder the station table is made on first
// start from the copy that the package installs.
namespace FolderChoice {

// The folder to keep the files in. userFolder is made when it is the one chosen.
QString programFolder(const QString& executableFolder, const QString& userFolder);

// Whether a file can be made in folder (tried, not guessed: a read-only mount refuses even root).
bool isWritableFolder(const QString& folder);

// The station table an installed program ships: <prefix>/share/ticket-client/station_name.ini,
// the prefix being the executable's folder's parent.
QString installedStationTable(const QString& executableFolder);

// Copies installedCopy to folder's station_name.ini when folder has none yet. True when folder
// has a station table afterwards.
bool provideStationTable(const QString& folder, const QString& installedCopy);

} // namespace FolderChoice
