// The "pellory:" link plugin. Loaded by the client, it registers the scheme
// once the client is connected; run by the library host for a link, it hands
// the call the link asks for to the client, starting the client when needed.

#include "CallHook.h"

#include "CallLink.h"
#include "ProtocolSink.h"
#include "platform/Download.h"
#include "platform/Library.h"
#include "platform/PluginInterface.h"
#include "platform/automation/ClassObject.h"
#include "platform/automation/External.h"
#include "platform/automation/RunningObjects.h"

#include <type_traits>

namespace {

// The client's object this library watches while it is loaded as a plugin.
TComPtr<TProtocolSink> Sink;

constexpr int AddressFileTimeoutMs = 20000;
constexpr qint64 MaxAddressFileSize = 256 * 1024;

void CopyText(char* Buffer, const char* Text)
{
    if (Buffer)
        qstrncpy(Buffer, Text, PluginTextSize);
}

template <typename T> TComPtr<T> Adopted(void* Object)
{
    return TComPtr<T>::Adopt(static_cast<T*>(Object));
}

// A new object of the client's plugin class, made by its class object as
// found in the class contexts Context.
TComPtr<IOrvantaPlugins> CreateClientObject(quint32 Context, TResult* Result = nullptr)
{
    void* factory = nullptr;
    const TResult found =
        CoGetClassObject(KrGUI::CLSID_PelloryPlugins, Context, IID_IClassFactory, &factory);
    if (Result)
        *Result = found;
    if (Failed(found) || !factory)
        return {};
    void* created = nullptr;
    if (Failed(Adopted<IClassFactory>(factory)->CreateInstance(nullptr, IID_IUnknown, &created)))
        return {};
    return Adopted<IUnknown>(created).As<IOrvantaPlugins>();
}

std::optional<QString> FetchServerFile(const QString& Address)
{
    const QUrl url(Address);
    const QString file = TDownload::CacheFile(QStringLiteral("servers"), url);
    TDownload::TOptions options;
    options.TimeoutMs = AddressFileTimeoutMs;
    options.MaxBytes = MaxAddressFileSize;
    if (!TDownload::ToFile(url, file, options).Succeeded())
        return std::nullopt;
    return file;
}

} // namespace

QString LibraryPath()
{
    return ModuleFileName(ModuleOfAddress(reinterpret_cast<const void*>(&LibraryPath)));
}

extern "C" {

Q_DECL_EXPORT int PluginInit(char* Hint, char* Name, intptr_t /*MainWindow*/)
{
    CopyText(Hint, "Integration plugin");
    CopyText(Name, "intg");

    TComPtr<IOrvantaPlugins> client;
    TComPtr<IUnknown> active;
    if (Succeeded(GetActiveObject(KrGUI::CLSID_OrvantaPlugins, &active))) {
        client = active.As<IOrvantaPlugins>();
    } else {
        TResult result = S_OK;
        client = CreateClientObject(CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, &result);
        if (Failed(result))
            return result;
    }
    if (!client)
        return 0;
    // Loaded a second time, the library is initialised again: the earlier
    // sink lets go of the client rather than outlive the library.
    if (Sink)
        std::exchange(Sink, nullptr)->Disconnect();
    Sink = MakeCom<TProtocolSink>(std::move(client));
    Sink->Connect();
    return 1;
}

Q_DECL_EXPORT void PluginRelease()
{
    if (Sink)
        std::exchange(Sink, nullptr)->Disconnect();
}

Q_DECL_EXPORT void OrvantaCall(intptr_t /*Window*/, intptr_t /*Module*/, const char* CommandLine,
                               int /*Show*/)
{
    if (!CommandLine)
        return;
    TComPtr<IOrvantaPlugins> client =
        CreateClientObject(CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER);
    if (!client)
        return;
    const TCallRequest request = TCallLink::Decode(QByteArray(CommandLine), FetchServerFile);
    const QList<TVariant> arguments{
        TVariant::FromText(request.Server),   TVariant::FromText(request.Host),
        TVariant::FromText(request.Port),     TVariant::FromText(request.ServerFile),
        TVariant::FromText(request.ID),       TVariant::FromText(request.Login),
        TVariant::FromText(request.Password), TVariant::FromText(request.Call),
        TVariant::FromText(request.CallPass), TVariant::FromInt(request.ConfType)};
    if (Failed(client->Invoke(KrGUI::DispId_IOrvantaPlugins::SetCall, arguments, nullptr)))
        return;
    // The request runs on in the client after this process has ended.
    CoLockObjectExternal(client.Get(), true, true);
}

} // extern "C"

static_assert(std::is_same_v<decltype(&PluginInit), TPluginInit>);
static_assert(std::is_same_v<decltype(&PluginRelease), TPluginRelease>);
static_assert(std::is_same_v<decltype(&OrvantaCall), TRunDllEntry>);
