#pragma once

// The identifiers of the KrGUI automation interface, shared by the client and
// the plugins that drive it. Every value here is part of the public contract
// (docs/automation.md): chosen once, never changed.

#include <QUuid>
#include <QtGlobal>

namespace KrGUI {

// Type library, interfaces, classes and the types they use.
// clang-format off
inline constexpr QUuid LibraryId{0x50551ba6, 0xddfc, 0x4d3a, 0x9a, 0xb6, 0x3d, 0x22, 0x14, 0xc9, 0x7d, 0x62};
inline constexpr QUuid IID_IOrvantaPlugins{0x0a39412e, 0xbda5, 0x4a70, 0x9e, 0xf3, 0x0a, 0xbc, 0xe0, 0x09, 0x10, 0x7c};
inline constexpr QUuid IID_IOrvantaPluginsEvents{0x5175196f, 0xae5f, 0x4ef7, 0x9f, 0x66, 0xa2, 0xf6, 0xf7, 0x67, 0x48, 0x28};
inline constexpr QUuid IID_IPlugInOutgoing{0x984a697f, 0x4b89, 0x47e3, 0xa5, 0x01, 0xde, 0x0f, 0xcf, 0x57, 0x8d, 0x60};
inline constexpr QUuid IID_IOrvantaInternal{0xc6c22a0b, 0x091f, 0x4a80, 0x9e, 0x45, 0xc3, 0xdd, 0x2d, 0x3c, 0x4d, 0x43};
inline constexpr QUuid IID_IOrvantaInternalEvents{0x4baae81f, 0xf589, 0x47c1, 0x9c, 0x0a, 0x90, 0xd3, 0x53, 0xdb, 0xb5, 0x37};
inline constexpr QUuid CLSID_OrvantaPlugins{0x1698bdb6, 0x5a23, 0x4d67, 0xaf, 0x88, 0xb3, 0x11, 0x4f, 0x08, 0xdd, 0x46};
inline constexpr QUuid CLSID_PelloryPlugins{0xa433a9f8, 0x95e6, 0x431f, 0xbd, 0x28, 0x3c, 0x11, 0x2a, 0x04, 0x4f, 0x97};
inline constexpr QUuid CLSID_KrInternalClass{0xe48b28d7, 0x6547, 0x4a57, 0x8b, 0x7e, 0xc3, 0x2d, 0xb7, 0x97, 0x0f, 0x4d};
inline constexpr QUuid TypeId_EServerStatuses{0x78bc6f37, 0xf898, 0x407f, 0x84, 0x91, 0xbf, 0xa4, 0xd4, 0x91, 0x08, 0x1e};
inline constexpr QUuid TypeId_EClientStatuses{0x7d7e893b, 0xf9ab, 0x4e26, 0xa7, 0xda, 0x47, 0xc3, 0x3c, 0x4e, 0x3e, 0x61};
inline constexpr QUuid TypeId_EConferenceTypes{0x15e1aa39, 0xfbfa, 0x4ef4, 0x8e, 0x89, 0x01, 0x85, 0xf0, 0x82, 0xb2, 0x66};
inline constexpr QUuid TypeId_EConferenceType{0x8e129211, 0x1904, 0x4d49, 0x92, 0x83, 0x48, 0x78, 0xb7, 0xde, 0x1e, 0xb7};
inline constexpr QUuid TypeId_EUserStatus{0x3a7e1463, 0x1458, 0x4f55, 0xb1, 0x34, 0x66, 0xe5, 0xbb, 0x1c, 0x27, 0xe2};
inline constexpr QUuid TypeId_TOrvantaFormat{0xef3e1a6a, 0xc6f6, 0x47a3, 0x92, 0xdc, 0xf6, 0xba, 0x2e, 0xf2, 0x61, 0x4f};
// clang-format on

// Programmatic identifiers: the library name, a dot, the class name.
inline constexpr char ProgId_PelloryPlugins[] = "KrGUI.PelloryPlugins";
inline constexpr char ProgId_KrInternalClass[] = "KrGUI.KrInternalClass";

enum EServerStatuses : qint32
{
    ismDisconnected = 0,
    ismConnected = 1,
    ismLogined = 2,
    ismUnknown = 3,
};

enum EClientStatuses : qint32
{
    icmNormal = 0,
    icmBusy = 1,
    icmInConference = 2,
    icmUnknown = 3,
};

enum EConferenceTypes : qint32
{
    ictPrivate = 0,
    ictMulty = 1,
    ictMultyCast = 2,
    ictView = 3,
    ictUnknown = 4,
};

// The client's own conference types, passed through unchanged.
enum EConferenceType : qint32
{
    ctPrivate = 0,
    ctBroadcast = 1,
    ctPublic = 2,
    ctMulti = 3,
    ctIntercom = 4,
    ctFreeStart = 5,
    ctVIPStart = 6,
    ctHalfPrivateStart = 7,
    ctFreeJoin = 8,
    ctVIPJoin = 9,
    ctHalfPrivateJoin = 10,
    ctHotCreate = 11,
    ctHotQuery = 12,
};

enum EUserStatus : qint32
{
    usUnknown = 0,
    usOffline = 1,
    usOnline = 2,
};

// Capture and receive format: 12 bytes in this order.
struct TOrvantaFormat
{
    qint32 Width;
    qint32 Height;
    qint32 SampleRate; // audio samples per second
};
static_assert(sizeof(TOrvantaFormat) == 12);

// Dispatch ids. SetCall and SetEndpointProperty are deliberately not in
// member order: callers already use these numbers.
namespace DispId_IOrvantaPlugins {
enum : qint32
{
    ServerStatus = 1,
    ClientStatus = 2,
    ConferenceType = 3,
    OtherID = 4,
    OtherName = 5,
    SendCommand = 6,
    MyID = 7,
    MyName = 8,
    MyFormat = 9,
    OtherFormat = 10,
    QueryKey = 11,
    GetEndpointProperty = 12,
    SetCall = 13,
    SetEndpointProperty = 14,
    PostURL = 15,
    QueryStatus = 16,
    SetCall2 = 17,
};
} // namespace DispId_IOrvantaPlugins

namespace DispId_IOrvantaPluginsEvents {
enum : qint32
{
    OnSrvStatusChange = 1,
    OnClientStatusChange = 2,
    OnClose = 3,
    OnCommandRcv = 4,
    OnTrack = 5,
    OnStatusResult = 6,
};
} // namespace DispId_IOrvantaPluginsEvents

namespace DispId_IPlugInOutgoing {
enum : qint32
{
    PlugInName = 1,
};
} // namespace DispId_IPlugInOutgoing

namespace DispId_IOrvantaInternal {
enum : qint32
{
    Skin = 2,
};
} // namespace DispId_IOrvantaInternal

namespace DispId_IOrvantaInternalEvents {
enum : qint32
{
    OnSkinChange = 1,
};
} // namespace DispId_IOrvantaInternalEvents

// The session bus contract.
inline constexpr char BusName[] = "com.orvanta.KrGUI";
inline constexpr char PelloryPluginsPath[] = "/com/orvanta/KrGUI/PelloryPlugins";
inline constexpr char KrInternalClassPath[] = "/com/orvanta/KrGUI/KrInternalClass";
inline constexpr char ClassFactoryInterface[] = "com.orvanta.KrGUI.ClassFactory";
inline constexpr char IOrvantaPluginsInterface[] = "com.orvanta.KrGUI.IOrvantaPlugins";
inline constexpr char IOrvantaPluginsEventsInterface[] = "com.orvanta.KrGUI.IOrvantaPluginsEvents";
inline constexpr char IPlugInOutgoingInterface[] = "com.orvanta.KrGUI.IPlugInOutgoing";
inline constexpr char IOrvantaInternalInterface[] = "com.orvanta.KrGUI.IOrvantaInternal";
inline constexpr char IOrvantaInternalEventsInterface[] =
    "com.orvanta.KrGUI.IOrvantaInternalEvents";

} // namespace KrGUI
