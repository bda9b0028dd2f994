/*
 * Keeps the engine's proxy, connection mode, network type and manual port in one process-wide
 * object, read from a JSON file on construction and written back in full after each accepted
 * change. Setters check the value, store it and then call Save. Route and Way work out the
 * connection's path from the stored mode and proxy. RequestCredentials posts two buffers to the
 * authentication window and holds them in FRequest until EndRequest reads what the window wrote,
 * judges it and calls the stored callback.
 */
#include "NetworkOptions.h"

#include "orvanta.h"
#include "platform/JsonFile.h"
#include "platform/Messages.h"
#include "platform/Paths.h"

#include <QDir>
#include <QJsonObject>
#include <cstring>

namespace {

// Maps each byte to one character, so the texts Save writes come back as the same bytes through
// the constructor's toLatin1.
QString Bytes(const QByteArray& Text)
{
    return QString::fromLatin1(Text); // byte for byte
}

} // namespace

TNetworkOptions& TNetworkOptions::Instance()
{
    // Built on the first call and kept until the process ends; every later call returns the same
    // object.
    static TNetworkOptions options(
        QDir(TPaths::ConfigDir()).filePath(QStringLiteral("engine/network.json")));
    return options;
}

TNetworkOptions::TNetworkOptions(QString FileName) : FFileName(std::move(FileName))
{
    const QJsonObject stored = TJsonFile::LoadOwned(
        FFileName, QStringLiteral("the engine's network settings"), FWritable);
    const QJsonObject proxy = stored.value(QStringLiteral("proxy")).toObject();
    TProxy loaded;
    loaded.Type = proxy.value(QStringLiteral("type")).toInt();
    loaded.Address = proxy.value(QStringLiteral("address")).toString().toLatin1();
    loaded.Port = uint16_t(proxy.value(QStringLiteral("port")).toInt());
    loaded.UserName = proxy.value(QStringLiteral("user")).toString().toLatin1();
    loaded.Password = proxy.value(QStringLiteral("password")).toString().toLatin1();
    // The proxy is kept only when all three texts fit MaxText; otherwise the default, empty proxy
    // stays, while the other settings are still read.
    if (loaded.Address.size() <= MaxText && loaded.UserName.size() <= MaxText &&
        loaded.Password.size() <= MaxText)
        FProxy = loaded;
    const int mode = stored.value(QStringLiteral("connection_mode")).toInt();
    // Values outside the known ranges fall back to 0; a stored port of 70000 or -1, for example,
    // becomes 0.
    FConnectionMode = mode >= 0 && mode <= MaxConnectionMode ? mode : 0;
    const int type = stored.value(QStringLiteral("net_type")).toInt();
    FNetType = type >= 0 && type <= MaxNetType ? type : 0;
    const int port = stored.value(QStringLiteral("manual_port")).toInt();
    FManualPort = port > 0 && port <= 65535 ? uint16_t(port) : 0;
}

bool TNetworkOptions::SetProxy(const TProxy& Proxy)
{
    if (Proxy.Address.size() > MaxText || Proxy.UserName.size() > MaxText ||
        Proxy.Password.size() > MaxText)
        return false;
    FProxy = Proxy;
    return Save();
}

bool TNetworkOptions::SetConnectionMode(int Mode)
{
    if (Mode < 0 || Mode > MaxConnectionMode)
        return false;
    FConnectionMode = Mode;
    return Save();
}

bool TNetworkOptions::SetNetType(int Type)
{
    if (Type < 0 || Type > MaxNetType)
        return false;
    FNetType = Type;
    return Save();
}

bool TNetworkOptions::SetManualPort(uint16_t Port)
{
    FManualPort = Port;
    return Save();
}

TNetworkOptions::TRoute TNetworkOptions::Route() const
{
    if (FConnectionMode != ManualConfiguration)
        return TRoute::Open;
    if (FProxy.Address.compare(DemoProxyAddress, Qt::CaseInsensitive) != 0)
        return TRoute::Closed;
    return FProxy.UserName == DemoProxyUser && FProxy.Password == DemoProxyPassword
               ? TRoute::Open
               : TRoute::NeedsCredentials;
}

TNetworkOptions::TWay TNetworkOptions::Way() const
{
    const bool proxied =
        FConnectionMode == ManualConfiguration || FConnectionMode == HttpTunnelling;
    // The proxy is blanked for modes that do not use it, so two ways compare equal whenever such
    // modes match, whatever proxy is stored.
    return {FConnectionMode, proxied ? FProxy : TProxy{}};
}

bool TNetworkOptions::RequestCredentials(std::function<void(bool Accepted)> Done)
{
    if (FRequest || FAuthenticationWindow == 0)
        return false;
    auto request = std::make_unique<TRequest>();
    // Copies at most 255 bytes into the zero-filled 256-byte buffers, so the last byte stays 0 and
    // the window always gets terminated texts.
    std::memcpy(request->UserName.data(), FProxy.UserName.constData(),
                size_t(qMin<qsizetype>(FProxy.UserName.size(), request->UserName.size() - 1)));
    std::memcpy(request->Password.data(), FProxy.Password.constData(),
                size_t(qMin<qsizetype>(FProxy.Password.size(), request->Password.size() - 1)));
    request->Done = std::move(Done);
    if (!PostMessage(FAuthenticationWindow, KR_WM_PROXY_AUTH,
                     reinterpret_cast<intptr_t>(request->UserName.data()),
                     reinterpret_cast<intptr_t>(request->Password.data())))
        return false;
    // The request is kept only once the post succeeds; its buffers must stay in place until
    // EndRequest, since the window writes into them by address.
    FRequest = std::move(request);
    return true;
}

int32_t TNetworkOptions::EndRequest(int32_t Result)
{
    if (!FRequest)
        return -1;
    // FRequest is emptied before Done runs, so Done may start a new request.
    const std::unique_ptr<TRequest> request = std::move(FRequest);
    const auto text = [](const std::array<char, 256>& Buffer) {
        // Reads up to the first zero byte, and at most 255 bytes when the window left none.
        return QByteArray(Buffer.data(), qstrnlen(Buffer.data(), Buffer.size() - 1));
    };
    const bool demo = FProxy.Address.compare(DemoProxyAddress, Qt::CaseInsensitive) == 0;
    const bool accepted = Result == 2 && (!demo || (text(request->UserName) == DemoProxyUser &&
                                                    text(request->Password) == DemoProxyPassword));
    if (accepted) {
        TProxy proxy = FProxy;
        proxy.UserName = text(request->UserName);
        proxy.Password = text(request->Password);
        // SetProxy also saves; its result is not passed on.
        SetProxy(proxy);
    }
    request->Done(accepted);
    return 0;
}

bool TNetworkOptions::Save() const
{
    // An unreadable file is left as it was; the setter's new value stays in memory and the caller
    // gets false.
    if (!FWritable)
        return false;
    const QJsonObject proxy{{QStringLiteral("type"), FProxy.Type},
                            {QStringLiteral("address"), Bytes(FProxy.Address)},
                            {QStringLiteral("port"), int(FProxy.Port)},
                            {QStringLiteral("user"), Bytes(FProxy.UserName)},
                            {QStringLiteral("password"), Bytes(FProxy.Password)}};
    return TJsonFile::Save(FFileName,
                           QJsonObject{{QStringLiteral("proxy"), proxy},
                                       {QStringLiteral("connection_mode"), FConnectionMode},
                                       {QStringLiteral("net_type"), FNetType},
                                       {QStringLiteral("manual_port"), int(FManualPort)}},
                           TJsonFile::TAccess::OwnerOnly);
}
