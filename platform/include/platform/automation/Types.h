/*
 * Defines the automation layer's identifier, result and dispatch-id types and the named result
 * codes, and tells success from failure by the sign of a result. The standard interface
 * identifiers are built from two fixed families that differ only in their first field.
 */
#pragma once

#include <QUuid>
#include <QtGlobal>

// The vocabulary of the automation layer: identifiers, result codes and
// dispatch ids. The result codes keep their usual 32-bit values, so a code
// that travels to another process (or into a log) means what callers expect.

using TGuid = QUuid;
using TResult = qint32;
using TDispId = qint32;

// Keeps the bits and only reinterprets them as signed, so a code with its top bit set, such as
// 0x80004005, becomes negative and counts as failed.
constexpr TResult MakeResult(quint32 Code)
{
    return static_cast<TResult>(Code);
}

// Only the sign decides, so S_FALSE (1) succeeds just as S_OK does; a caller that must tell the
// two apart compares with S_OK.
constexpr bool Succeeded(TResult Result)
{
    return Result >= 0;
}

constexpr bool Failed(TResult Result)
{
    return Result < 0;
}

inline constexpr TResult S_OK = 0;
// A success that means nothing was done or nothing is left, as from AttachExternalHolder or
// IEnumConnections::Next at the end.
inline constexpr TResult S_FALSE = 1;
inline constexpr TResult E_NOTIMPL = MakeResult(0x80004001);
inline constexpr TResult E_NOINTERFACE = MakeResult(0x80004002);
inline constexpr TResult E_POINTER = MakeResult(0x80004003);
inline constexpr TResult E_FAIL = MakeResult(0x80004005);
inline constexpr TResult E_UNEXPECTED = MakeResult(0x8000FFFF);
inline constexpr TResult E_INVALIDARG = MakeResult(0x80070057);
inline constexpr TResult DISP_E_MEMBERNOTFOUND = MakeResult(0x80020003);
inline constexpr TResult DISP_E_TYPEMISMATCH = MakeResult(0x80020005);
inline constexpr TResult DISP_E_EXCEPTION = MakeResult(0x80020009);
inline constexpr TResult DISP_E_BADPARAMCOUNT = MakeResult(0x8002000E);
inline constexpr TResult CONNECT_E_NOCONNECTION = MakeResult(0x80040200);
inline constexpr TResult CONNECT_E_ADVISELIMIT = MakeResult(0x80040201);
inline constexpr TResult CLASS_E_NOAGGREGATION = MakeResult(0x80040110);
inline constexpr TResult REGDB_E_CLASSNOTREG = MakeResult(0x80040154);
inline constexpr TResult MK_E_UNAVAILABLE = MakeResult(0x800401E3);
inline constexpr TResult CO_E_OBJISREG = MakeResult(0x800401FC);
inline constexpr TResult CO_E_OBJNOTCONNECTED = MakeResult(0x800401FD);
inline constexpr TResult CO_E_SERVER_EXEC_FAILURE = MakeResult(0x80080005);
inline constexpr TResult RPC_E_TIMEOUT = MakeResult(0x8001011F);

// Identifiers of the standard interfaces, in their two families.
constexpr TGuid BaseInterfaceIid(quint32 Data1)
{
    // Every identifier of this family shares these ten trailing fields and differs only in Data1,
    // as IID_IDispatch does with 0x00020400.
    return {Data1, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
}

constexpr TGuid ConnectionInterfaceIid(quint32 Data1)
{
    return {Data1, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07};
}

inline constexpr TGuid IID_IUnknown = BaseInterfaceIid(0x00000000);
inline constexpr TGuid IID_IClassFactory = BaseInterfaceIid(0x00000001);
inline constexpr TGuid IID_IDispatch = BaseInterfaceIid(0x00020400);
inline constexpr TGuid IID_IConnectionPointContainer = ConnectionInterfaceIid(0xB196B284);
inline constexpr TGuid IID_IConnectionPoint = ConnectionInterfaceIid(0xB196B286);
inline constexpr TGuid IID_IEnumConnections = ConnectionInterfaceIid(0xB196B287);
