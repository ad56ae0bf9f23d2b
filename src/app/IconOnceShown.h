#pragma once

#include <QIcon>

#include <functional>

// Gives the application its window icon once its first window is on screen rather than before:
// looking the icon up (the desktop's icon theme, the built-in pictures) takes about a third as long
// as making the configuration window, and nothing needs it before a window shows. Windows shown
// before then take the icon up when it is set.
void setWindowIconOnceShown(std::function<QIcon()> makeIcon);
