#pragma once

#include <QString>

// The client's files hold the passenger's name, identity-card and mobile numbers, and the
// service's pages about them: they are for the user alone. Every file the client writes is
// readable and writable by its owner only (0600), unless the file was already stricter (a user who
// made it 0400 keeps 0400); every folder it makes is the owner's only (0700).
namespace PrivateFiles {

// The mode a file written at path gets: 0600, narrowed to the bits the file at path already has.
unsigned modeFor(const QString& path);

// Gives the open file behind descriptor fd the mode modeFor(path). False when the system refused.
bool keepPrivate(int fd, const QString& path);

// Makes the folder and every missing folder above it, each 0700. Folders that exist are left as
// they are. True when path is a folder afterwards.
bool makeFolder(const QString& path);

} // namespace PrivateFiles
