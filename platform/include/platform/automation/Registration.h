#pragma once

#include <QByteArray>
#include <QString>

// Makes the session bus start the program when someone calls its bus name
// while it is not running: a service file naming the program, and the
// description of the interfaces it serves beside it.
class TAutomationRegistration
{
public:
    explicit TAutomationRegistration(QString ProgramPath);

    // Both write only what changed, atomically, and replace a link found in
    // their place instead of writing through it. False, with ErrorString() and
    // a warning, when a file could not be written or removed.
    bool Register();
    bool Unregister(); // a missing file counts as removed

    QString ErrorString() const { return FError; }

    static QString ServiceFile();
    static QString InterfaceFile();
    // The introspection XML of every interface the program serves.
    static QByteArray InterfaceDescription();

private:
    bool Fail(const QString& Error);

    QString FProgramPath;
    QString FError;
};
