/*
 * Writes and removes per-user autostart entries that stand for named values under the key IsRunKey
 * recognises. EntryFile maps each value name to a file in the autostart folder through an escaping
 * that keeps distinct names apart. WriteEntry splits the value's command line into program and
 * arguments and rebuilds it as an Exec line with the desktop-file quoting helpers. It then escapes
 * Name and Exec for the file and replaces the entry through QSaveFile. RemoveEntry deletes that
 * same file and counts an absent one as removed.
 */
#include "platform/Autostart.h"

#include "platform/DesktopFiles.h"
#include "platform/Logging.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

namespace TAutostart {
namespace {

// Program path and the text of its arguments. The path may hold spaces and
// is not quoted in a Run value, so the file system decides where it ends.
std::pair<QString, QString> SplitCommand(const QString& Command)
{
    // A leading quote marks where the program ends. For example "\"/opt/my app/x\" -a" gives
    // "/opt/my app/x" and " -a"; the leading space is dropped later by splitCommand. Without a
    // closing quote, the quote stays part of the text below.
    if (Command.startsWith(QLatin1Char('"'))) {
        const qsizetype close = Command.indexOf(QLatin1Char('"'), 1);
        if (close > 0)
            return {Command.mid(1, close - 1), Command.mid(close + 1)};
    }
    // The whole command is tried first, so an existing path with spaces and no arguments is not
    // cut apart.
    if (QFileInfo(Command).isFile())
        return {Command, QString()};
    // Spaces are tried from the last back to the first, so the longest prefix naming an existing
    // file wins. For "/opt/my app/x -a" it tests "/opt/my app/x" before "/opt/my". i > 0 never
    // yields an empty program.
    for (qsizetype i = Command.lastIndexOf(QLatin1Char(' ')); i > 0;
         i = Command.lastIndexOf(QLatin1Char(' '), i - 1)) {
        const QString program = Command.left(i);
        if (QFileInfo(program).isFile())
            return {program, Command.mid(i + 1)};
    }
    // When no prefix is a file, the whole text becomes the program, with no arguments.
    return {Command, QString()};
}

QString FileName(const QString& Name)
{
    // Injective, so two value names never share one entry.
    QString safe = Name;
    // '%' is escaped first, or the '%' brought in by "%2F" would be escaped again. "a/b" gives
    // "a%2Fb.desktop", while "a%2Fb" gives "a%252Fb.desktop".
    safe.replace(QLatin1Char('%'), QStringLiteral("%25"));
    safe.replace(QLatin1Char('/'), QStringLiteral("%2F"));
    return safe + QStringLiteral(".desktop");
}

} // namespace

bool IsRunKey(const QString& KeyPath)
{
    // Empty parts are dropped, so doubled, leading or trailing backslashes do not matter, and case
    // is ignored.
    const QStringList parts = KeyPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    return parts.join(QLatin1Char('\\')).compare(QLatin1StringView(RunKey), Qt::CaseInsensitive) ==
           0;
}

QString EntryFile(const QString& Name)
{
    return QDir(TPaths::AutostartDir()).filePath(FileName(Name));
}

QString ExecLine(const QString& Command)
{
    const auto [program, rest] = SplitCommand(Command);
    QStringList arguments{
        TDesktopFiles::QuotedArgument(program).replace(QLatin1Char('%'), QStringLiteral("%%"))};
    // The rest is split with QProcess::splitCommand's quoting rules, and each argument is quoted
    // only when it needs it.
    for (const QString& argument : QProcess::splitCommand(rest))
        arguments << TDesktopFiles::ExecArgument(argument);
    return arguments.join(QLatin1Char(' '));
}

bool WriteEntry(const QString& Name, const QString& Command)
{
    if (!TPaths::EnsureDir(TPaths::AutostartDir()))
        return false;
    const QString entry =
        QStringLiteral("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=%1\n"
                       "Exec=%2\n"
                       "X-GNOME-Autostart-enabled=true\n")
            .arg(TDesktopFiles::EscapedValue(Name), TDesktopFiles::EscapedValue(ExecLine(Command)));
    QSaveFile file(EntryFile(Name));
    // QSaveFile leaves an existing entry untouched unless commit succeeds.
    if (file.open(QIODevice::WriteOnly) && file.write(entry.toUtf8()) >= 0 && file.commit())
        return true;
    qCWarning(lcPlatform) << "the autostart entry" << file.fileName()
                          << "could not be written:" << file.errorString();
    return false;
}

bool RemoveEntry(const QString& Name)
{
    QFile entry(EntryFile(Name));
    // A missing entry counts as removed, so removing twice still returns true.
    if (!entry.exists() || entry.remove())
        return true;
    qCWarning(lcPlatform) << "the autostart entry" << entry.fileName()
                          << "could not be removed:" << entry.errorString();
    return false;
}

} // namespace TAutostart
