/*
 * Mirrors a URL scheme registered the Windows way under HKEY_CLASSES_ROOT into a desktop entry and
 * a mimeapps.list default. Sync reads the scheme's description and its shell\open\command, then
 * splits the command with Windows quoting rules. It puts the program's own krrundll in place of a
 * rundll32 host and writes or removes the entry file and the default line. SchemeOfKey maps a
 * registry key path back to the scheme it belongs to. mimeapps.list is rewritten line by line, so
 * every other line stays as it was.
 */
#include "platform/UrlScheme.h"

#include "platform/DesktopFiles.h"
#include "platform/Logging.h"
#include "platform/Paths.h"
#include "platform/Registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace TUrlScheme {
namespace {

const QString UrlProtocolValue = QStringLiteral("URL Protocol");
// The subkey path below the scheme that holds the command, in order; SchemeOfKey accepts any
// leading part of it.
const QStringList CommandKeys = {QStringLiteral("shell"), QStringLiteral("open"),
                                 QStringLiteral("command")};
const QString DefaultsSection = QStringLiteral("[Default Applications]");

QString MimeType(const QString& Scheme)
{
    return QStringLiteral("x-scheme-handler/") + Scheme.toLower();
}

QString EntryName(const QString& Scheme)
{
    // Lowercased, so "MyApp" and "myapp" share one file.
    return QStringLiteral("kr-scheme-%1.desktop").arg(Scheme.toLower());
}

// Splits a command line as the original platform's programs split theirs:
// blanks separate arguments outside double quotes; 2n backslashes before a
// quote stand for n and the quote toggles quoting, 2n + 1 for n and a quote.
QStringList SplitWindowsCommand(const QString& Command)
{
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    // For "C:\Program Files\a.exe" "%1" the result is C:\Program Files\a.exe and %1; a quoted
    // empty pair "" gives an empty argument.
    for (qsizetype i = 0; i < Command.size(); ++i) {
        const QChar c = Command.at(i);
        if (c == QLatin1Char('\\')) {
            qsizetype run = 0;
            while (i + run < Command.size() && Command.at(i + run) == QLatin1Char('\\'))
                ++run;
            inArgument = true;
            // Three backslashes then a quote, a\\\"b, give a\"b; two, a\\"b, give a\b and open a
            // quote.
            if (i + run < Command.size() && Command.at(i + run) == QLatin1Char('"')) {
                current += QString(run / 2, QLatin1Char('\\'));
                if (run % 2) {
                    current += QLatin1Char('"');
                    i += run;
                } else {
                    i += run - 1;
                }
            } else {
                current += QString(run, QLatin1Char('\\'));
                // Backslashes not before a quote are kept as they are: a\\b stays a\\b.
                i += run - 1;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
            inArgument = true;
        } else if ((c == QLatin1Char(' ') || c == QLatin1Char('\t')) && !quoted) {
            if (inArgument)
                arguments << std::exchange(current, QString());
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument)
        arguments << current;
    return arguments;
}

bool IsLibraryHost(const QString& Program)
{
    // The host may be named with the original platform's folder separators.
    const QString name =
        Program.mid(Program.lastIndexOf(QRegularExpression(QStringLiteral("[/\\\\]"))) + 1);
    // With no separator, lastIndexOf gives -1 and the whole name is compared; the .exe suffix may
    // be left out, and case is ignored.
    return name.compare(QLatin1String("rundll32.exe"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("rundll32"), Qt::CaseInsensitive) == 0;
}

// "%1" and "%L", in either case, stand for the URL in the registered command.
bool IsUrlPlaceholder(const QString& Argument)
{
    return Argument == QLatin1String("%1") ||
           Argument.compare(QLatin1String("%L"), Qt::CaseInsensitive) == 0;
}

struct THandler
{
    QString Description;
    QString Command;
};

// The scheme's description and command as the classes root holds them;
// an empty command when it is no URL scheme or has none.
THandler ReadHandler(const QString& Scheme)
{
    // A scheme counts only when its key has a "URL Protocol" value, and its default value is the
    // description. The command is the default value of shell\open\command and stays empty when
    // that key is missing.
    TRegistry registry(HKEY_CLASSES_ROOT);
    if (!registry.OpenKeyReadOnly(QLatin1Char('\\') + Scheme) ||
        !registry.ValueExists(UrlProtocolValue))
        return {};
    THandler handler{registry.ReadString(QString()).value_or(QString()), QString()};
    if (registry.OpenKeyReadOnly(QLatin1Char('\\') + Scheme + QLatin1Char('\\') +
                                 CommandKeys.join(QLatin1Char('\\'))))
        handler.Command = registry.ReadString(QString()).value_or(QString());
    return handler;
}

QByteArray ReadFile(const QString& Path)
{
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// mimeapps.list with the scheme's default line set to Entry, or removed when
// Entry is empty (only when it names this program's entry); everything else
// stays as it was.
QByteArray WithDefault(const QByteArray& Current, const QString& Scheme, const QString& Entry)
{
    // The match is case-sensitive with the scheme lowercased, so the key looks like
    // "x-scheme-handler/myapp=".
    const QString key = MimeType(Scheme) + QLatin1Char('=');
    QStringList lines = QString::fromUtf8(Current).split(QLatin1Char('\n'));
    // The trailing newline leaves an empty last part, dropped here and restored on joining.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // section holds the index of the "[Default Applications]" header while the walk is inside that
    // section, and -1 elsewhere; insertAt becomes the index of the first header after it.
    qsizetype section = -1;
    qsizetype insertAt = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            if (section >= 0 && insertAt < 0)
                insertAt = i;
            section = line == DefaultsSection ? i : -1;
            continue;
        }
        if (section < 0 || !line.startsWith(key))
            continue;
        // When removing, a default whose first entry is not this program's leaves the file as it
        // came.
        if (Entry.isEmpty() &&
            line.mid(key.size()).split(QLatin1Char(';')).first() != EntryName(Scheme))
            return Current;
        // i-- keeps the walk on the line that moved into place.
        lines.removeAt(i--);
    }
    if (!Entry.isEmpty()) {
        // With no such section at all, one is added at the end.
        if (insertAt < 0 && section < 0)
            lines << DefaultsSection;
        if (insertAt < 0)
            insertAt = lines.size(); // the section is last, or was just added
        // Backs up over blank lines so the new line joins the section's entries: for "[Default
        // Applications]", "a=b;", "", "[Added Associations]", insertAt goes from 3 to 2.
        while (insertAt > 0 && lines.at(insertAt - 1).trimmed().isEmpty())
            --insertAt;
        lines.insert(insertAt, key + Entry + QLatin1Char(';'));
    }
    // A file left with no lines becomes empty bytes rather than a single newline.
    return lines.isEmpty() ? QByteArray()
                           : (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

// An empty error means success; anything else is logged and fails.
bool Report(const QString& Error)
{
    if (Error.isEmpty())
        return true;
    qCWarning(lcPlatform).noquote() << "the URL scheme handler:" << Error;
    return false;
}

} // namespace

bool IsSchemeName(const QString& Scheme)
{
    // A scheme starts with an ASCII letter and goes on with ASCII letters, digits, "+", "-" and
    // ".", as URL syntax allows.
    if (Scheme.isEmpty() || !Scheme.at(0).isLetter() || Scheme.at(0).unicode() > 0x7f)
        return false;
    for (const QChar c : Scheme) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                           c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.');
        if (!plain)
            return false;
    }
    return true;
}

QString SchemeOfKey(const QString& KeyPath)
{
    // "\myapp", "\myapp\shell" and so on up to "\myapp\shell\open\command" all give "myapp",
    // ignoring the case of the fixed keys; "\myapp\shell\edit" or a deeper path gives an empty
    // string.
    const QStringList parts = KeyPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.size() > CommandKeys.size() + 1 || !IsSchemeName(parts.first()))
        return QString();
    for (qsizetype i = 1; i < parts.size(); ++i)
        if (parts.at(i).compare(CommandKeys.at(i - 1), Qt::CaseInsensitive) != 0)
            return QString();
    return parts.first();
}

QString EntryFile(const QString& Scheme)
{
    return QDir(TPaths::ApplicationsDir()).filePath(EntryName(Scheme));
}

QString MimeAppsFile()
{
    return QDir(TPaths::UserConfigDir()).filePath(QStringLiteral("mimeapps.list"));
}

QStringList ExecArguments(const QString& Command)
{
    QStringList arguments = SplitWindowsCommand(Command);
    if (arguments.isEmpty())
        return {};
    // A library host gives way to krrundll in the program's folder, and the arguments after it
    // stay.
    if (IsLibraryHost(arguments.first()))
        arguments.first() = QDir(TPaths::ProgramDir()).filePath(QStringLiteral("krrundll"));
    return arguments;
}

// True when both desktop files were brought into line with the registry, or the registry offers no
// usable handler and both were cleared.
bool Sync(const QString& Scheme)
{
    if (!IsSchemeName(Scheme))
        return false;
    const THandler handler = ReadHandler(Scheme);
    const QStringList arguments = ExecArguments(handler.Command);
    // Unusable when there is no command, or when the description or any argument fails
    // TDesktopFiles::FitsOneLine.
    bool usable = !arguments.isEmpty() && TDesktopFiles::FitsOneLine(handler.Description);
    QStringList exec;
    for (const QString& argument : arguments) {
        usable = usable && TDesktopFiles::FitsOneLine(argument);
        // URL placeholders become %u, the desktop entry code for one URL; other arguments are
        // escaped for Exec.
        exec << (IsUrlPlaceholder(argument) ? QStringLiteral("%u")
                                            : TDesktopFiles::ExecArgument(argument));
    }
    const QString mimeApps = MimeAppsFile();
    if (!usable) {
        // The entry file and this program's default line both go, and both steps run before their
        // results are combined.
        const bool removed = Report(TDesktopFiles::Remove(EntryFile(Scheme)));
        const QByteArray current = ReadFile(mimeApps);
        const QByteArray without = WithDefault(current, Scheme, QString());
        return Report(without == current ? QString()
                                         : TDesktopFiles::WriteIfChanged(mimeApps, without)) &&
               removed;
    }
    // A blank description falls back to the scheme name.
    const QString description = handler.Description.isEmpty() ? Scheme : handler.Description;
    const QString entry =
        QStringLiteral("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=%1\n"
                       "Exec=%2\n"
                       "MimeType=%3;\n"
                       "NoDisplay=true\n"
                       "Terminal=false\n")
            .arg(TDesktopFiles::EscapedValue(description),
                 TDesktopFiles::EscapedValue(exec.join(QLatin1Char(' '))), MimeType(Scheme));
    // The default line is written only once the entry file was, so it never names an entry that
    // failed to be written.
    return Report(TDesktopFiles::WriteIfChanged(EntryFile(Scheme), entry.toUtf8())) &&
           Report(TDesktopFiles::WriteIfChanged(
               mimeApps, WithDefault(ReadFile(mimeApps), Scheme, EntryName(Scheme))));
}

} // namespace TUrlScheme
