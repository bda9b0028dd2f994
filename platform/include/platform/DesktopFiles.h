#pragma once

#include <QByteArray>
#include <QString>

// The files through which the desktop learns about the program (autostart
// and scheme handler entries, the session bus's service files): how their
// values are quoted, and how they are written.
namespace TDesktopFiles {

// Argument in double quotes, with the characters special inside them escaped:
// how desktop entries and the session bus's service files quote a command's parts.
QString QuotedArgument(const QString& Argument);

// Argument as one argument of a desktop entry's Exec line: quoted when it
// holds a character the line reserves, "%" doubled (a field code is not).
QString ExecArgument(const QString& Argument);

// The escapes every string value of a desktop entry takes.
QString EscapedValue(const QString& Value);

// False for text with a control character: a line break would end a value
// early and let the rest become keys of its own.
bool FitsOneLine(const QString& Text);

// Writes Bytes to Path unless it holds them already: beside Path and renamed
// over it, which replaces a link at Path rather than the file it points at.
// The reason when that fails, else empty.
QString WriteIfChanged(const QString& Path, const QByteArray& Bytes);

// Removes Path (a link itself, never what it points at); a missing file
// counts as removed. The reason when that fails, else empty.
QString Remove(const QString& Path);

} // namespace TDesktopFiles
