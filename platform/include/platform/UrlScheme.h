#pragma once

#include <QString>
#include <QStringList>

// The registry's URL schemes (a key of the classes root with a "URL Protocol"
// value and a "shell\open\command" below it) stand for the desktop's scheme
// handlers: TRegistry keeps, for each, a desktop entry for the MIME type
// "x-scheme-handler/<scheme>" and makes it the user's default handler in
// mimeapps.list. A command that runs a library entry through the system's
// library host ("rundll32.exe") runs it through krrundll beside the program.
namespace TUrlScheme {

// A scheme name as URLs allow it: a letter, then letters, digits, "+", "-", ".".
bool IsSchemeName(const QString& Scheme);

// The scheme whose handler a change at KeyPath of the classes root may
// concern (the scheme's key or one of its "shell\open\command" keys); empty
// for any other key.
QString SchemeOfKey(const QString& KeyPath);

// The desktop entry that stands for the scheme's handler.
QString EntryFile(const QString& Scheme);
// The user's default applications, where the entry is made the scheme's handler.
QString MimeAppsFile();

// The arguments of the desktop entry's Exec line for a registry command
// (split as the original platform splits a command line); "%1" and "%L"
// become the URL's field code. Empty for an empty command.
QStringList ExecArguments(const QString& Command);

// Brings the desktop in line with the registry for Scheme: writes the entry
// and the default when the scheme has a command, removes both when it has
// none. Files are written only when they change. False when a file could not
// be written or removed (said in the platform log).
bool Sync(const QString& Scheme);

} // namespace TUrlScheme
