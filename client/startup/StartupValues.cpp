/*
 * Turns the program's command-line arguments into a TStartupValues, and defines the process-wide
 * start-up values and main-window flags.
 */
#include "StartupValues.h"

TStartupValues StartupValues;
bool MainWindowReady = false;
bool MainWindowClosing = false;

namespace {

bool IsAutomationSwitch(const QString& Argument, QLatin1StringView Name)
{
    // The size test needs exactly one leading character: "-Embedding" and "/regserver" match,
    // while "/AUTOMATIONX" and a bare "AUTOMATION" fail on size.
    return Argument.size() == Name.size() + 1 &&
           (Argument.front() == QLatin1Char('/') || Argument.front() == QLatin1Char('-')) &&
           QStringView(Argument).mid(1).compare(Name, Qt::CaseInsensitive) == 0;
}

} // namespace

TStartupValues ParseCommandLine(const QStringList& Arguments)
{
    TStartupValues values;
    const QHash<QString, QString*> valueSwitches = {
        {QStringLiteral("/serv"), &values.ServerName},
        {QStringLiteral("/servip"), &values.ServerAddress},
        {QStringLiteral("/port"), &values.ServerPort},
        {QStringLiteral("/f"), &values.ServerFile},
    };
    const QStringList unusedSwitches = {QStringLiteral("/p"), QStringLiteral("/l"),
                                        QStringLiteral("/c"), QStringLiteral("/t")};
    for (qsizetype i = 0; i < Arguments.size(); ++i) {
        const QString& argument = Arguments.at(i);
        const bool last = i + 1 == Arguments.size();
        // A missing key gives a null pointer, which sends the argument on to the other tests.
        // Value switches are tested first and take the next argument through ++i, so "/serv /m"
        // sets ServerName to "/m" and StartHidden stays false.
        if (QString* target = valueSwitches.value(argument)) {
            if (!last)
                *target = Arguments.at(++i);
        } else if (unusedSwitches.contains(argument)) {
            if (!last)
                values.UnusedValues.insert(argument, Arguments.at(++i));
        } else if (argument == QLatin1String("/m")) {
            values.StartHidden = true;
        } else if (IsAutomationSwitch(argument, QLatin1StringView("AUTOMATION")) ||
                   IsAutomationSwitch(argument, QLatin1StringView("EMBEDDING"))) {
            values.AutomationStart = true;
        } else if (IsAutomationSwitch(argument, QLatin1StringView("REGSERVER"))) {
            values.Registration = TRegistrationSwitch::Register;
        } else if (IsAutomationSwitch(argument, QLatin1StringView("UNREGSERVER"))) {
            values.Registration = TRegistrationSwitch::Unregister;
        }
    }
    return values;
}
