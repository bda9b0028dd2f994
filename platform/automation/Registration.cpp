#include "platform/automation/Registration.h"

#include "platform/Autostart.h"
#include "platform/Logging.h"
#include "platform/Paths.h"
#include "platform/automation/KrGUIIds.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace {

const QString DescriptionResource = QStringLiteral(":/platform/automation/com.orvanta.KrGUI.xml");
const QString AutomationSwitch = QStringLiteral("-AUTOMATION");

// A line break would end the Exec line early and let the rest of the path
// become keys of its own.
bool FitsOneLine(const QString& Text)
{
    for (const QChar c : Text)
        if (c.category() == QChar::Other_Control)
            return false;
    return true;
}

bool HoldsAlready(const QString& Path, const QByteArray& Bytes)
{
    const QFileInfo info(Path);
    if (info.isSymLink() || !info.isFile() || info.size() != Bytes.size())
        return false;
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) && file.readAll() == Bytes;
}

// Written beside Path and renamed over it, which replaces a link at Path
// rather than the file it points at (as a save through QSaveFile would).
QString WriteAtomically(const QString& Path, const QByteArray& Bytes)
{
    const QFileInfo info(Path);
    if (!TPaths::EnsureDir(info.absolutePath()))
        return QStringLiteral("cannot create the folder %1").arg(info.absolutePath());
    // The daemon reads only names ending in ".service"; the temporary one does not.
    QTemporaryFile file(Path + QStringLiteral(".XXXXXX"));
    if (!file.open())
        return QStringLiteral("cannot write %1: %2").arg(Path, file.errorString());
    const bool written = file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ReadGroup | QFileDevice::ReadOther) &&
                         file.write(Bytes) == Bytes.size() && file.flush() &&
                         ::fsync(file.handle()) == 0;
    if (!written)
        return QStringLiteral("cannot write %1: %2").arg(Path, file.errorString());
    if (::rename(QFile::encodeName(file.fileName()).constData(),
                 QFile::encodeName(Path).constData()) != 0)
        return QStringLiteral("cannot replace %1: %2").arg(Path, qt_error_string(errno));
    file.setAutoRemove(false);
    return QString();
}

QString WriteIfChanged(const QString& Path, const QByteArray& Bytes)
{
    return HoldsAlready(Path, Bytes) ? QString() : WriteAtomically(Path, Bytes);
}

QString Remove(const QString& Path)
{
    // Removes a link itself, never what it points at.
    if (::unlink(QFile::encodeName(Path).constData()) == 0 || errno == ENOENT)
        return QString();
    return QStringLiteral("cannot remove %1: %2").arg(Path, qt_error_string(errno));
}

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

bool TAutomationRegistration::Register()
{
    if (QDir::isRelativePath(FProgramPath) || !FitsOneLine(FProgramPath))
        return Fail(QStringLiteral("the program path %1 cannot be started by the session bus")
                        .arg(FProgramPath));
    const QByteArray description = InterfaceDescription();
    if (description.isEmpty())
        return Fail(QStringLiteral("the interface description is missing from the program"));
    const QString service = QStringLiteral("[D-BUS Service]\n"
                                           "Name=%1\n"
                                           "Exec=%2 %3\n")
                                .arg(QLatin1StringView(KrGUI::BusName),
                                     TAutostart::QuotedArgument(FProgramPath), AutomationSwitch);
    QString error = WriteIfChanged(InterfaceFile(), description);
    if (error.isEmpty())
        error = WriteIfChanged(ServiceFile(), service.toUtf8());
    return error.isEmpty() || Fail(error);
}

bool TAutomationRegistration::Unregister()
{
    QString error = Remove(ServiceFile());
    const QString interfaceError = Remove(InterfaceFile());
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
