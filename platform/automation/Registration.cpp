/*
 * Writes and removes the files that let the session bus start this program on demand: an interface
 * description taken from a built-in resource and a service file naming the bus name and the
 * command that starts the program with -AUTOMATION. Both land under the bus data directory;
 * failures are kept in FError and logged through Fail.
 */
#include "platform/automation/Registration.h"

#include "platform/DesktopFiles.h"
#include "platform/Logging.h"
#include "platform/Paths.h"
#include "platform/automation/KrGUIIds.h"

#include <QDir>
#include <QFile>

namespace {

const QString DescriptionResource = QStringLiteral(":/platform/automation/com.orvanta.KrGUI.xml");
const QString AutomationSwitch = QStringLiteral("-AUTOMATION");

} // namespace

TAutomationRegistration::TAutomationRegistration(QString ProgramPath)
    : FProgramPath(std::move(ProgramPath))
{
}

QString TAutomationRegistration::ServiceFile()
{
    return QDir(TPaths::DBusDataDir())
        .filePath(QStringLiteral("services/%1.service").arg(QLatin1StringView(KrGUI::BusName)));
}

QString TAutomationRegistration::InterfaceFile()
{
    return QDir(TPaths::DBusDataDir())
        .filePath(QStringLiteral("interfaces/%1.xml").arg(QLatin1StringView(KrGUI::BusName)));
}

QByteArray TAutomationRegistration::InterfaceDescription()
{
    QFile resource(DescriptionResource);
    if (!resource.open(QIODevice::ReadOnly))
        return QByteArray();
    return resource.readAll();
}

// The path must be absolute and fit on one line, since the service file's Exec line carries it.
bool TAutomationRegistration::Register()
{
    if (QDir::isRelativePath(FProgramPath) || !TDesktopFiles::FitsOneLine(FProgramPath))
        return Fail(QStringLiteral("the program path %1 cannot be started by the session bus")
                        .arg(FProgramPath));
    const QByteArray description = InterfaceDescription();
    if (description.isEmpty())
        return Fail(QStringLiteral("the interface description is missing from the program"));
    // Yields three lines, Name= with the bus name and Exec= with the quoted program path followed
    // by -AUTOMATION.
    const QString service = QStringLiteral("[D-BUS Service]\n"
                                           "Name=%1\n"
                                           "Exec=%2 %3\n")
                                .arg(QLatin1StringView(KrGUI::BusName),
                                     TDesktopFiles::QuotedArgument(FProgramPath), AutomationSwitch);
    // The interface file is written first; if it fails, the service file is left alone, so the
    // service is not offered without its description.
    QString error = TDesktopFiles::WriteIfChanged(InterfaceFile(), description);
    if (error.isEmpty())
        error = TDesktopFiles::WriteIfChanged(ServiceFile(), service.toUtf8());
    // Fail always returns false, so this returns true only when both files were written.
    return error.isEmpty() || Fail(error);
}

// Both removals are attempted even if the first fails; the service file's error is the one
// reported when both fail.
bool TAutomationRegistration::Unregister()
{
    QString error = TDesktopFiles::Remove(ServiceFile());
    const QString interfaceError = TDesktopFiles::Remove(InterfaceFile());
    if (error.isEmpty())
        error = interfaceError;
    return error.isEmpty() || Fail(error);
}

bool TAutomationRegistration::Fail(const QString& Error)
{
    FError = Error;
    qCWarning(lcPlatform).noquote() << "automation registration:" << Error;
    return false;
}
