/*
 * Builds the fixed descriptions of the KrGUI interfaces: per member its dispatch id, name, kind,
 * parameter names and types, and return type. Each description is made once on first use and kept
 * for the program's life, and KrGUIInterface finds one by interface id so callers can check and
 * forward calls without type information of their own.
 */
#include "platform/automation/KrGUIInterfaces.h"

#include "platform/automation/KrGUIIds.h"

namespace KrGUI {

namespace {

using enum TMemberKind;

// Text and Int build one parameter of Text or Int32 type, keeping the listed name.
TDispParam Text(const char* Name)
{
    return {QString::fromLatin1(Name), TVarType::Text};
}

TDispParam Int(const char* Name)
{
    return {QString::fromLatin1(Name), TVarType::Int32};
}

// The parameters SetCall and SetCall2 share.
QList<TDispParam> CallParams()
{
    // The ten parameters in call order: nine Text values, then confType as Int32.
    return {Text("strServer"),   Text("strHost"),  Text("strPort"),     Text("strServerFile"),
            Text("strID"),       Text("strLogin"), Text("strPassword"), Text("strCall"),
            Text("strCallPass"), Int("confType")};
}

TDispInterface MakeOrvantaPlugins()
{
    namespace Id = DispId_IOrvantaPlugins;
    // Members with no return type listed are methods or properties that return nothing. SetCall2
    // takes SetCall's ten parameters plus bActivate as Bool, eleven in all.
    return {
        IID_IOrvantaPlugins,
        QStringLiteral("IOrvantaPlugins"),
        {
            {Id::ServerStatus, QStringLiteral("ServerStatus"), PropertyGet, {}, TVarType::Int32},
            {Id::ClientStatus, QStringLiteral("ClientStatus"), PropertyGet, {}, TVarType::Int32},
            {Id::ConferenceType,
             QStringLiteral("ConferenceType"),
             PropertyGet,
             {},
             TVarType::Int32},
            {Id::OtherID, QStringLiteral("OtherID"), PropertyGet, {}, TVarType::Text},
            {Id::OtherName, QStringLiteral("OtherName"), PropertyGet, {}, TVarType::Text},
            {Id::SendCommand,
             QStringLiteral("SendCommand"),
             Method,
             {Text("ID"), Text("Command"), Text("Name")}},
            {Id::MyID, QStringLiteral("MyID"), PropertyGet, {}, TVarType::Text},
            {Id::MyName, QStringLiteral("MyName"), PropertyGet, {}, TVarType::Text},
            {Id::MyFormat, QStringLiteral("MyFormat"), PropertyGet, {}, TVarType::IntRecord},
            {Id::OtherFormat, QStringLiteral("OtherFormat"), PropertyGet, {}, TVarType::IntRecord},
            {Id::QueryKey, QStringLiteral("QueryKey"), Method, {}},
            {Id::GetEndpointProperty,
             QStringLiteral("GetEndpointProperty"),
             Method,
             {Text("Name")},
             TVarType::Text},
            {Id::SetEndpointProperty,
             QStringLiteral("SetEndpointProperty"),
             Method,
             {Text("Name"), Text("Value")}},
            {Id::SetCall, QStringLiteral("SetCall"), Method, CallParams()},
            {Id::PostURL, QStringLiteral("PostURL"), Method, {Text("URL")}},
            {Id::QueryStatus, QStringLiteral("QueryStatus"), Method, {Text("ID")}},
            {Id::SetCall2, QStringLiteral("SetCall2"), Method,
             CallParams() << TDispParam{QStringLiteral("bActivate"), TVarType::Bool}},
        }};
}

// The event members the interface's sinks receive; OnTrack carries its buffer as Bytes after the
// ID, track and size values.
TDispInterface MakeOrvantaPluginsEvents()
{
    namespace Id = DispId_IOrvantaPluginsEvents;
    return {
        IID_IOrvantaPluginsEvents,
        QStringLiteral("IOrvantaPluginsEvents"),
        {
            {Id::OnSrvStatusChange, QStringLiteral("OnSrvStatusChange"), Method, {Int("smStatus")}},
            {Id::OnClientStatusChange,
             QStringLiteral("OnClientStatusChange"),
             Method,
             {Int("cmStatus")}},
            {Id::OnClose, QStringLiteral("OnClose"), Method, {}},
            {Id::OnCommandRcv, QStringLiteral("OnCommandRcv"), Method, {Text("sCommand")}},
            {Id::OnTrack,
             QStringLiteral("OnTrack"),
             Method,
             {Text("ID"), Int("track"), Int("iSize"),
              TDispParam{QStringLiteral("pBuffer"), TVarType::Bytes}}},
            {Id::OnStatusResult,
             QStringLiteral("OnStatusResult"),
             Method,
             {Text("ID"), Int("Status")}},
        }};
}

} // namespace

// A function-local static, so the description is built once, on first call, even when several
// threads ask at once.
const TDispInterface& OrvantaPluginsInterface()
{
    static const TDispInterface described = MakeOrvantaPlugins();
    return described;
}

const TDispInterface& OrvantaPluginsEventsInterface()
{
    static const TDispInterface described = MakeOrvantaPluginsEvents();
    return described;
}

const TDispInterface& PlugInOutgoingInterface()
{
    static const TDispInterface described{IID_IPlugInOutgoing,
                                          QStringLiteral("IPlugInOutgoing"),
                                          {{DispId_IPlugInOutgoing::PlugInName,
                                            QStringLiteral("PlugInName"),
                                            TMemberKind::PropertyGet,
                                            {},
                                            TVarType::Text}}};
    return described;
}

const TDispInterface& OrvantaInternalInterface()
{
    static const TDispInterface described{IID_IOrvantaInternal,
                                          QStringLiteral("IOrvantaInternal"),
                                          {{DispId_IOrvantaInternal::Skin,
                                            QStringLiteral("Skin"),
                                            TMemberKind::PropertyGet,
                                            {},
                                            TVarType::Bytes}}};
    return described;
}

const TDispInterface& OrvantaInternalEventsInterface()
{
    static const TDispInterface described{IID_IOrvantaInternalEvents,
                                          QStringLiteral("IOrvantaInternalEvents"),
                                          {{DispId_IOrvantaInternalEvents::OnSkinChange,
                                            QStringLiteral("OnSkinChange"),
                                            TMemberKind::Method,
                                            {}}}};
    return described;
}

// Searches the five descriptions above in turn; null for any other id.
const TDispInterface* KrGUIInterface(const TGuid& Iid)
{
    for (const TDispInterface* described :
         {&OrvantaPluginsInterface(), &OrvantaPluginsEventsInterface(), &PlugInOutgoingInterface(),
          &OrvantaInternalInterface(), &OrvantaInternalEventsInterface()})
        if (described->Iid == Iid)
            return described;
    return nullptr;
}

} // namespace KrGUI
