// The command line: arguments built from switches, their values and unknown
// words; the result follows the switches alone. A value is taken verbatim,
// whatever it is; a later switch replaces an earlier one; an unknown argument
// changes nothing.
#include "FuzzSupport.h"
#include "startup/StartupValues.h"

#include <algorithm>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>

namespace {

// Each text argument, whether a value or an unknown word, is at most 64 bytes of input.
constexpr size_t MaxArgumentBytes = 64;
// This caps the arguments built in the loop; the dangling switch can still add one more, giving
// 33.
constexpr int MaxArguments = 32;

// The order here must match Field: index 0 is ServerName, 1 ServerAddress, 2 ServerPort and 3
// ServerFile.
const char* const ValueSwitches[] = {"/serv", "/servip", "/port", "/f"};
// These switches' values are only recorded in UnusedValues, keyed by the switch as written.
const char* const UnusedSwitches[] = {"/p", "/l", "/c", "/t"};
const char* const AllSwitches[] = {"/serv", "/servip", "/port", "/f", "/p", "/l", "/c", "/t", "/m"};
// Named after "/" or "-" in any case.
const char* const StartSwitches[] = {"automation", "embedding"};
const char* const RegistrationSwitches[] = {"regserver", "unregserver"};

// Which must lie in 0..3, an index into ValueSwitches.
QString& Field(TStartupValues& Values, int ValueSwitch)
{
    QString* fields[] = {&Values.ServerName, &Values.ServerAddress, &Values.ServerPort,
                         &Values.ServerFile};
    return *fields[ValueSwitch];
}

// Exact names match case-sensitively, so "/SERV" is not a switch here, while "-EmBedding" is,
// through the case-insensitive check below.
bool IsSwitch(const QString& Argument)
{
    for (const char* name : AllSwitches)
        if (Argument == QLatin1String(name))
            return true;
    if (!Argument.startsWith(u'/') && !Argument.startsWith(u'-'))
        return false;
    const auto named = [&](const char* Name) {
        // mid(1) drops the leading "/" or "-" before comparing.
        return Argument.mid(1).compare(QLatin1String(Name), Qt::CaseInsensitive) == 0;
    };
    return std::any_of(std::begin(StartSwitches), std::end(StartSwitches), named) ||
           std::any_of(std::begin(RegistrationSwitches), std::end(RegistrationSwitches), named);
}

QString Text(FuzzedDataProvider& Input)
{
    return QString::fromStdString(Input.ConsumeRandomLengthString(MaxArgumentBytes));
}

// Any text, often one that looks like a switch.
QString AnyValue(FuzzedDataProvider& Input)
{
    // Half the time the value is itself a switch name, which the parser must still take verbatim
    // as the value.
    if (Input.ConsumeBool())
        return QLatin1String(Input.PickValueInArray(AllSwitches));
    return Text(Input);
}

// Name after "/" or "-", in any case.
QString AutomationSwitch(FuzzedDataProvider& Input, const char* Name)
{
    QString word = QLatin1String(Name);
    // Each letter is uppercased on its own input bit, so "embedding" may become "EmBEdding".
    for (QChar& c : word)
        if (Input.ConsumeBool())
            c = c.toUpper();
    return (Input.ConsumeBool() ? QStringLiteral("/") : QStringLiteral("-")) + word;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    FuzzedDataProvider input(Data, Size);
    // A value switch at the very end has no value and sets nothing.
    const bool dangling = input.ConsumeBool();
    QStringList arguments;
    TStartupValues expected;
    // The loop stops at MaxArguments or when the input runs out, whichever comes first.
    while (arguments.size() < MaxArguments && input.remaining_bytes() > 0) {
        switch (input.ConsumeIntegralInRange(0, 5)) {
        case 0: {
            const int which = input.ConsumeIntegralInRange(0, int(std::size(ValueSwitches)) - 1);
            const QString value = AnyValue(input);
            arguments << QLatin1String(ValueSwitches[which]) << value;
            // A repeated value switch overwrites the expected field, so the last one wins.
            Field(expected, which) = value;
            break;
        }
        case 1: {
            const QString name = QLatin1String(input.PickValueInArray(UnusedSwitches));
            const QString value = AnyValue(input);
            arguments << name << value;
            // Inserting an existing name replaces its value, matching a later switch replacing an
            // earlier one.
            expected.UnusedValues.insert(name, value);
            break;
        }
        case 2:
            arguments << QStringLiteral("/m");
            expected.StartHidden = true;
            break;
        case 3:
            arguments << AutomationSwitch(input, input.PickValueInArray(StartSwitches));
            expected.AutomationStart = true;
            break;
        case 5: {
            const bool unregister = input.ConsumeBool();
            arguments << AutomationSwitch(input, RegistrationSwitches[unregister ? 1 : 0]);
            expected.Registration =
                unregister ? TRegistrationSwitch::Unregister : TRegistrationSwitch::Register;
            break;
        }
        case 4:
            // Text that would be read as a switch is dropped rather than added, so that an unknown
            // word never changes the expected result.
            if (const QString unknown = Text(input); !IsSwitch(unknown))
                arguments << unknown;
            break;
        }
    }
    // The switch goes last with nothing after it, and expected is left as it was.
    if (dangling)
        arguments << QLatin1String(input.ConsumeBool() ? input.PickValueInArray(ValueSwitches)
                                                       : input.PickValueInArray(UnusedSwitches));

    TStartupValues parsed = ParseCommandLine(arguments);
    // Each of the four value fields is compared through the same index mapping that built them.
    for (int i = 0; i < int(std::size(ValueSwitches)); ++i)
        FUZZ_REQUIRE(Field(parsed, i) == Field(expected, i));
    FUZZ_REQUIRE(parsed.UnusedValues == expected.UnusedValues);
    FUZZ_REQUIRE(parsed.StartHidden == expected.StartHidden);
    FUZZ_REQUIRE(parsed.AutomationStart == expected.AutomationStart);
    FUZZ_REQUIRE(parsed.Registration == expected.Registration);
    return 0;
}
