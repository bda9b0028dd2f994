/*
 * Builds the text of desktop-entry style files and replaces such files on disk. ExecArgument
 * quotes an argument only when NeedsQuotes finds a reserved character, and QuotedArgument
 * backslash-escapes the four characters special inside quotes. EscapedValue applies the file-level
 * escapes over the finished value. WriteIfChanged skips the write when the file already holds the
 * same bytes; otherwise it writes a temporary file beside the target, syncs it and renames it
 * over. The file functions return an error message, empty on success.
 */
#include "platform/DesktopFiles.h"

#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace TDesktopFiles {
namespace {

// Characters that make a desktop entry's Exec argument need quotes.
const QString Reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");

bool NeedsQuotes(const QString& Argument)
{
    // An empty argument is quoted, becoming "", so it does not vanish from the Exec line.
    if (Argument.isEmpty())
        return true;
    for (const QChar c : Argument)
        if (Reserved.contains(c))
            return true;
    return false;
}

bool HoldsAlready(const QString& Path, const QByteArray& Bytes)
{
    const QFileInfo info(Path);
    // A symlink never counts as already holding the bytes, so rename replaces it with a regular
    // file. The size check avoids reading a file that cannot match.
    if (info.isSymLink() || !info.isFile() || info.size() != Bytes.size())
        return false;
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) && file.readAll() == Bytes;
}

QString WriteAtomically(const QString& Path, const QByteArray& Bytes)
{
    const QFileInfo info(Path);
    if (!TPaths::EnsureDir(info.absolutePath()))
        return QStringLiteral("cannot create the folder %1").arg(info.absolutePath());
    // Readers look only for their own suffixes (".desktop", ".service"); the
    // temporary name does not end in one.
    QTemporaryFile file(Path + QStringLiteral(".XXXXXX"));
    if (!file.open())
        return QStringLiteral("cannot write %1: %2").arg(Path, file.errorString());
    // Mode 0644 is set explicitly, since the temporary file would otherwise keep its own mode.
    // fsync runs before the rename so the final name never points at unsynced data.
    const bool written = file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ReadGroup | QFileDevice::ReadOther) &&
                         file.write(Bytes) == Bytes.size() && file.flush() &&
                         ::fsync(file.handle()) == 0;
    if (!written)
        return QStringLiteral("cannot write %1: %2").arg(Path, file.errorString());
    // The POSIX rename replaces an existing target in one step, whereas QFile::rename refuses when
    // the target exists.
    if (::rename(QFile::encodeName(file.fileName()).constData(),
                 QFile::encodeName(Path).constData()) != 0)
        return QStringLiteral("cannot replace %1: %2").arg(Path, qt_error_string(errno));
    // Auto-removal is turned off only after the rename; on every earlier return the destructor
    // deletes the temporary file.
    file.setAutoRemove(false);
    return QString();
}

} // namespace

QString QuotedArgument(const QString& Argument)
{
    QString result = QStringLiteral("\"");
    for (const QChar c : Argument) {
        // Inside double quotes these four characters take a backslash. For example a"b becomes
        // "a\"b".
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            result += QLatin1Char('\\');
        result += c;
    }
    return result + QLatin1Char('"');
}

QString ExecArgument(const QString& Argument)
{
    QString argument = NeedsQuotes(Argument) ? QuotedArgument(Argument) : Argument;
    // '%' is doubled after any quoting. "50%" gives 50%%, and "a b%" gives "a b%%" in quotes.
    return argument.replace(QLatin1Char('%'), QStringLiteral("%%"));
}

QString EscapedValue(const QString& Value)
{
    // Readers undo these before they look at Exec quoting, so they go on last.
    QString result;
    for (qsizetype i = 0; i < Value.size(); ++i) {
        const QChar c = Value.at(i);
        if (c == QLatin1Char('\\'))
            result += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            result += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            result += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            result += QStringLiteral("\\r");
        else if (c == QLatin1Char(' ') && i == 0)
            result += QStringLiteral("\\s");
        else
            result += c;
    }
    return result;
}

bool FitsOneLine(const QString& Text)
{
    // Other_Control covers newline, tab, carriage return and the other control characters, so any
    // of them makes this false.
    for (const QChar c : Text)
        if (c.category() == QChar::Other_Control)
            return false;
    return true;
}

QString WriteIfChanged(const QString& Path, const QByteArray& Bytes)
{
    return HoldsAlready(Path, Bytes) ? QString() : WriteAtomically(Path, Bytes);
}

QString Remove(const QString& Path)
{
    // A file that is already gone (ENOENT) counts as removed.
    if (::unlink(QFile::encodeName(Path).constData()) == 0 || errno == ENOENT)
        return QString();
    return QStringLiteral("cannot remove %1: %2").arg(Path, qt_error_string(errno));
}

} // namespace TDesktopFiles
