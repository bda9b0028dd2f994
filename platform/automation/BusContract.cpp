/*
 * Defines the wire contract shared by the bridge: the fixed class paths, how a failure result
 * travels as a D-Bus error name and message and is read back, and how each variant type maps to a
 * bus signature and value. FailureReply and ResultOf carry failure results across: known ones by
 * error name, others through the code written at the end of the message. Errors raised by the bus
 * itself are mapped to the nearest result. ToBus and FromBus are paired per type, and types
 * without a bus form give empty values.
 */
#include "BusContract.h"

#include "platform/automation/KrGUIIds.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QRegularExpression>

namespace BusContract {

namespace {

// An IntRecord travels as exactly three int32 fields, (iii).
constexpr qsizetype RecordFields = 3;
// Results are written as eight lowercase hexadecimal digits, the form GivenResult reads back.
constexpr int ResultDigits = 8;
constexpr int ResultBase = 16;

struct TResultName
{
    TResult Code;
    QLatin1StringView Name;
};

// Known results map to their own error names in both directions; any other failure is sent under
// the name Failed, with the code in the message.
constexpr TResultName ResultNames[] = {
    {E_NOTIMPL, "NotImplemented"_L1},
    {E_NOINTERFACE, "NoInterface"_L1},
    {E_POINTER, "InvalidPointer"_L1},
    {E_UNEXPECTED, "Unexpected"_L1},
    {E_INVALIDARG, "InvalidArgument"_L1},
    {DISP_E_MEMBERNOTFOUND, "MemberNotFound"_L1},
    {DISP_E_TYPEMISMATCH, "TypeMismatch"_L1},
    {DISP_E_EXCEPTION, "Exception"_L1},
    {DISP_E_BADPARAMCOUNT, "BadParamCount"_L1},
    {CONNECT_E_NOCONNECTION, "NoConnection"_L1},
    {CONNECT_E_ADVISELIMIT, "AdviseLimit"_L1},
    {CLASS_E_NOAGGREGATION, "NoAggregation"_L1},
    {REGDB_E_CLASSNOTREG, "ClassNotRegistered"_L1},
    {MK_E_UNAVAILABLE, "Unavailable"_L1},
    {CO_E_OBJNOTCONNECTED, "NotConnected"_L1},
};

// Each entry gives a served path, its class id, an interface id and the events interface id that
// Advise uses on objects of that class.
const TClassPath KnownClassPaths[] = {
    {QLatin1StringView(KrGUI::PelloryPluginsPath), KrGUI::CLSID_PelloryPlugins,
     KrGUI::IID_IOrvantaPlugins, KrGUI::IID_IOrvantaPluginsEvents},
    {QLatin1StringView(KrGUI::KrInternalClassPath), KrGUI::CLSID_KrInternalClass,
     KrGUI::IID_IOrvantaInternal, KrGUI::IID_IOrvantaInternalEvents},
};

QString ErrorName(TResult Result)
{
    // Codes not in ResultNames, such as E_FAIL, get ErrorPrefix plus Failed.
    for (const TResultName& known : ResultNames)
        if (known.Code == Result)
            return ErrorPrefix + known.Name;
    return ErrorPrefix + "Failed"_L1;
}

// The code a failure reply of ours gives in its message; E_FAIL when there is
// none or it is not a failure.
TResult GivenResult(const QString& Message)
{
    // The code must close the message in the form FailureReply writes. Without a match the capture
    // is empty, and parsed stays false.
    static const QRegularExpression given(u"\\(result 0x([0-9a-f]{%1})\\)$"_s.arg(ResultDigits));
    const QRegularExpressionMatch match = given.match(Message);
    bool parsed = false;
    const TResult result = MakeResult(match.captured(1).toUInt(&parsed, ResultBase));
    // A parsed code that is not a failure is replaced by E_FAIL, so a remote error never reads as
    // success.
    return parsed && Failed(result) ? result : E_FAIL;
}

// The failure a reply of the bus itself, or of a peer's bus library, stands for.
TResult BusFailure(const QDBusMessage& Error)
{
    // Standard bus errors map to the nearest result: a vanished object or peer to
    // CO_E_OBJNOTCONNECTED, a missing member or interface to DISP_E_MEMBERNOTFOUND, and no answer
    // to RPC_E_TIMEOUT.
    switch (QDBusError(Error).type()) {
    case QDBusError::UnknownObject:
    case QDBusError::ServiceUnknown:
    case QDBusError::Disconnected:
        return CO_E_OBJNOTCONNECTED;
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownInterface:
        return DISP_E_MEMBERNOTFOUND;
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return RPC_E_TIMEOUT;
    case QDBusError::InvalidArgs:
        return E_INVALIDARG;
    default:
        break;
    }
    // The bus could not start the program that registered the name.
    if (Error.errorName().startsWith("org.freedesktop.DBus.Error.Spawn."_L1))
        return CO_E_SERVER_EXEC_FAILURE;
    return E_FAIL;
}

} // namespace

std::span<const TClassPath> ClassPaths()
{
    return KnownClassPaths;
}

const TClassPath* FindClassPath(QStringView Path)
{
    for (const TClassPath& known : KnownClassPaths)
        if (known.Path == Path)
            return &known;
    return nullptr;
}

const TClassPath* FindClassPath(const TGuid& Class)
{
    for (const TClassPath& known : KnownClassPaths)
        if (known.Class == Class)
            return &known;
    return nullptr;
}

QDBusMessage FailureReply(const QDBusMessage& Call, TResult Result, const QString& What)
{
    // A failure with the text "x" gives the message "x (result 0x", then the code as eight
    // zero-padded lowercase hex digits, then ")".
    return Call.createErrorReply(ErrorName(Result), u"%1 (result 0x%2)"_s.arg(What).arg(
                                                        static_cast<quint32>(Result), ResultDigits,
                                                        ResultBase, QChar(u'0')));
}

TResult ResultOf(const QDBusMessage& Error)
{
    const QString name = Error.errorName();
    // Names without ErrorPrefix come from the bus or from a peer's library. Ours are looked up by
    // name, and Failed or an unknown name falls back to the code in the message.
    if (!name.startsWith(ErrorPrefix))
        return BusFailure(Error);
    const QStringView ours = QStringView(name).sliced(ErrorPrefix.size());
    for (const TResultName& known : ResultNames)
        if (known.Name == ours)
            return known.Code;
    return GivenResult(Error.errorMessage());
}

QString BusSignature(TVarType Type)
{
    switch (Type) {
    case TVarType::Int32:
        return u"i"_s;
    case TVarType::Bool:
        return u"b"_s;
    case TVarType::Text:
        return u"s"_s;
    case TVarType::Bytes:
        return u"ay"_s;
    case TVarType::IntRecord:
        return u"(iii)"_s;
    case TVarType::Empty:
    case TVarType::Object:
        break;
    }
    // Never matches a message, so a member with such a parameter cannot be called.
    return u"?"_s;
}

QString BusSignature(const QList<TDispParam>& Params)
{
    QString signature;
    for (const TDispParam& param : Params)
        signature += BusSignature(param.Type);
    return signature;
}

QString ReplySignature(const TDispMember& Member)
{
    // Members without a return value reply with an empty signature.
    return Member.Returns == TVarType::Empty ? QString() : BusSignature(Member.Returns);
}

QVariant ToBus(const TVariant& Value, TVarType Type)
{
    switch (Type) {
    case TVarType::Int32:
        return Value.Int();
    case TVarType::Bool:
        return Value.Bool();
    case TVarType::Text:
        return Value.Text();
    case TVarType::Bytes:
        return Value.Bytes();
    case TVarType::IntRecord: {
        // The record is padded with zeros or cut to three fields, so [5] is sent as (5,0,0) and
        // [1,2,3,4] as (1,2,3).
        QList<qint32> fields = Value.Record();
        fields.resize(RecordFields);
        QDBusArgument record;
        record.beginStructure();
        for (const qint32 field : std::as_const(fields))
            record << field;
        record.endStructure();
        return QVariant::fromValue(record);
    }
    case TVarType::Empty:
    case TVarType::Object:
        break;
    }
    // Empty and Object have no bus form and give an invalid QVariant.
    return {};
}

TVariant FromBus(const QVariant& Value, TVarType Type)
{
    switch (Type) {
    case TVarType::Int32:
        return TVariant::FromInt(Value.toInt());
    case TVarType::Bool:
        return TVariant::FromBool(Value.toBool());
    case TVarType::Text:
        return TVariant::FromText(Value.toString());
    case TVarType::Bytes:
        return TVariant::FromBytes(Value.toByteArray());
    case TVarType::IntRecord: {
        const QDBusArgument record = Value.value<QDBusArgument>();
        // Exactly three fields are read, the (iii) form that ToBus writes.
        QList<qint32> fields(RecordFields);
        record.beginStructure();
        for (qint32& field : fields)
            record >> field;
        record.endStructure();
        return TVariant::FromRecord(fields);
    }
    case TVarType::Empty:
    case TVarType::Object:
        break;
    }
    return {};
}

} // namespace BusContract
