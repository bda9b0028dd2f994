#pragma once

#include <QString>

// Names of the client's own values in the engine's settings store.

// The main window's area (without its frame) when the program last ended, as
// "left,top,width,height".
inline const QString MainWindowPlaceSetting = QStringLiteral("MainWindowPlace");

// The language file in use, by file name; empty for the built-in English.
inline const QString LocaleSetting = QStringLiteral("Locale");
