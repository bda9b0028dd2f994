#pragma once

#include <QImage>
#include <QString>

// Kept out of Library.h, which needs no more than Qt Core.
// The picture a library carries for its button: a PNG in the library file's
// section LibraryIconSection, read from the file without loading it. A null
// image when the file has none, is not a library or is damaged; the section
// is never read beyond MaxLibraryIconSize bytes.
inline constexpr char LibraryIconSection[] = ".kricon";
inline constexpr qint64 MaxLibraryIconSize = 1024 * 1024;
QImage LibraryIcon(const QString& FileName);
