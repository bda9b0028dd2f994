#pragma once

#include "platform/automation/Dispatch.h"

#include <QLatin1StringView>
#include <QVariant>
#include <span>

class QDBusMessage;

// What both ends of the session bus agree on: where the class objects are,
// how values travel and how result codes become error names and back. The
// bridge serves the program's objects with it; the proxies of another
// program's objects call them with it.
namespace BusContract {

using namespace Qt::StringLiterals;

inline constexpr QLatin1StringView InterfacePrefix = "com.orvanta.KrGUI."_L1;
inline constexpr QLatin1StringView ErrorPrefix = "com.orvanta.KrGUI.Error."_L1;
inline constexpr QLatin1StringView CreateInstanceMember = "CreateInstance"_L1;
inline constexpr QLatin1StringView ReleaseMember = "Release"_L1;
inline constexpr QLatin1StringView LockExternalMember = "LockExternal"_L1;

// A class object on the bus: the class it makes, the interface its objects
// are called through and the events interface they raise.
struct TClassPath
{
    QLatin1StringView Path;
    TGuid Class;
    TGuid Interface;
    TGuid Events;
};

std::span<const TClassPath> ClassPaths();
// Null for a path or class the contract does not know.
const TClassPath* FindClassPath(QStringView Path);
const TClassPath* FindClassPath(const TGuid& Class);

// The error reply to Call for a failure: its name says what failed, the
// message says why and gives the result code.
QDBusMessage FailureReply(const QDBusMessage& Call, TResult Result, const QString& What);
// The failure an error reply stands for; never a success code, whatever the
// peer sent.
TResult ResultOf(const QDBusMessage& Error);

// The signature of one value of Type; a signature no message carries for a
// type that cannot travel.
QString BusSignature(TVarType Type);
QString BusSignature(const QList<TDispParam>& Params);
// The signature of the reply to Member.
QString ReplySignature(const TDispMember& Member);

QVariant ToBus(const TVariant& Value, TVarType Type);
// Value must have the bus type of Type: check the message's signature first.
TVariant FromBus(const QVariant& Value, TVarType Type);

} // namespace BusContract
