/*
 * Opens files, web addresses and mail addresses with the desktop's handlers after vetting the
 * target. Address turns text into a URL: text without a scheme becomes an absolute local file.
 * Text with a scheme passes only as http, https, mailto or a local file URL. When a recorder is
 * installed, HandOver gives the target to it instead of the desktop; InstallRecorder and
 * RemoveRecorder set and clear it.
 */
#include "platform/Shell.h"

#include "platform/Logging.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>
#include <utility>

namespace {

TShell::TRecorder& Recorder()
{
    // There is one recorder per process; while it is an empty function, targets go to the desktop.
    static TShell::TRecorder recorder;
    return recorder;
}

// A scheme of one letter is a drive ("C:\..."), not an address.
bool HasScheme(const QString& Target)
{
    const qsizetype colon = Target.indexOf(QLatin1Char(':'));
    // A colon at index 0 or 1 leaves at most one character before it, so "C:\x" (colon at 1) is
    // taken as a path.
    if (colon < 2)
        return false;
    for (qsizetype i = 0; i < colon; ++i) {
        const QChar c = Target.at(i);
        const bool letter = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                            (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
        const bool other =
            c.isDigit() || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.');
        // The first character must be a letter, and later ones may also be digits, '+', '-' or
        // '.', so "svn+ssh:" passes while "1ab:" does not.
        if (!letter && !(i > 0 && other))
            return false;
    }
    return true;
}

bool IsWebScheme(const QString& Scheme)
{
    return Scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ||
           Scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// The address to open, or an invalid one when the target must not be opened.
QUrl Address(const QString& Target)
{
    const QString text = Target.trimmed();
    if (text.isEmpty())
        return {};
    if (!HasScheme(text)) {
        // An absolute path also keeps a name starting with '-' from being
        // taken for an option by the handler.
        return QUrl::fromLocalFile(QDir::cleanPath(QDir::current().absoluteFilePath(text)));
    }
    // StrictMode refuses text with characters a URL may not hold instead of correcting them.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return {};
    // A web address needs a host, so "http:foo" is refused.
    if (IsWebScheme(url.scheme()))
        return url.host().isEmpty() ? QUrl() : url;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto"))
        return url.path().isEmpty() ? QUrl() : url;
    if (scheme == QLatin1String("file"))
        return url.isLocalFile() && !url.toLocalFile().isEmpty() ? url : QUrl();
    // Every other scheme is refused.
    return {};
}

bool HandOver(const QUrl& Address, const QString& Target, bool Hidden)
{
    // With a recorder installed, the raw target and Hidden go to it, the desktop is never asked,
    // and the call counts as a success.
    if (const TShell::TRecorder& recorder = Recorder()) {
        recorder(Target, Hidden);
        return true;
    }
    return QDesktopServices::openUrl(Address);
}

} // namespace

bool TShell::Open(const QString& Target, bool Hidden)
{
    const QUrl address = Address(Target);
    // An empty or refused target fails without reaching the desktop.
    if (!address.isValid() || address.isEmpty())
        return false;
    return HandOver(address, Target, Hidden);
}

bool TShell::OpenWebAddress(const QString& WebAddress)
{
    const QUrl address = Address(WebAddress);
    // Address also accepts files and mail addresses, so the scheme is checked again here.
    if (!address.isValid() || address.isEmpty() || !IsWebScheme(address.scheme())) {
        qCWarning(lcPlatform) << "Refused to open" << WebAddress << "as a web address";
        return false;
    }
    return HandOver(address, WebAddress, false);
}

void TShell::InstallRecorder(TRecorder Recorder)
{
    ::Recorder() = std::move(Recorder);
}

void TShell::RemoveRecorder()
{
    ::Recorder() = nullptr;
}
