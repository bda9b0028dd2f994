#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

// The connection settings the engine keeps for the whole process (they take
// no instance): the proxy, the connection mode, the network type and the
// manual port. They are kept between runs in the engine's network file,
// written atomically and readable by the user alone, as it holds the proxy
// password.
class TNetworkOptions
{
public:
    static constexpr int MaxText = 255;
    static constexpr uint16_t DefaultPort = 8330;
    static constexpr int MaxConnectionMode = 3;
    static constexpr int MaxNetType = 5;

    struct TProxy
    {
        int32_t Type = 0;
        QByteArray Address;
        uint16_t Port = 0;
        QByteArray UserName;
        QByteArray Password;
        bool operator==(const TProxy&) const = default;
    };

    // The process's options, loaded on first use.
    static TNetworkOptions& Instance();
    explicit TNetworkOptions(QString FileName);

    TProxy Proxy() const { return FProxy; }
    bool SetProxy(const TProxy& Proxy); // texts longer than MaxText are refused

    int ConnectionMode() const { return FConnectionMode; }
    bool SetConnectionMode(int Mode);
    int NetType() const { return FNetType; }
    bool SetNetType(int Type);
    // 0 when the engine chooses the port itself.
    uint16_t ManualPort() const { return FManualPort; }
    bool SetManualPort(uint16_t Port);

    // The window a proxy's request for credentials goes to (not kept).
    intptr_t AuthenticationWindow() const { return FAuthenticationWindow; }
    void SetAuthenticationWindow(intptr_t Window) { FAuthenticationWindow = Window; }

    // The demo proxy: chosen by its address with the manual connection mode,
    // it lets a connection through once the user gives DemoProxyUser and
    // DemoProxyPassword. Any other proxy cannot be reached; the other modes
    // reach the server directly.
    static inline const QByteArray DemoProxyAddress = QByteArrayLiteral("proxy.demo.pellory");
    static inline const QByteArray DemoProxyUser = QByteArrayLiteral("demo");
    static inline const QByteArray DemoProxyPassword = QByteArrayLiteral("demo");
    // Connection modes.
    static constexpr int DirectConnection = 0;
    static constexpr int ManualConfiguration = 1;
    static constexpr int SystemSettings = 2;
    static constexpr int HttpTunnelling = 3;
    // Proxy types.
    static constexpr int HttpProxy = 0;
    static constexpr int Socks4Proxy = 1;
    static constexpr int Socks5Proxy = 2;
    enum class TRoute
    {
        Open,
        NeedsCredentials, // the proxy does not take the kept user name and password
        Closed
    };
    TRoute Route() const;

    // What decides the way to the server: the mode, and the proxy when the
    // mode uses it (the manual configuration, HTTP tunnelling).
    struct TWay
    {
        int Mode = 0;
        TProxy Proxy;
        bool operator==(const TWay&) const = default;
    };
    TWay Way() const;

    // Asks the authentication window for credentials (KR_WM_PROXY_AUTH with
    // two writable buffers, prefilled with the kept user name and password);
    // Done gets whether they are worth a try: the demo proxy checks them at
    // once, any other proxy when the connection tries them. Accepted
    // credentials are kept. False, and Done is not called,
    // when there is no window to ask or a request is already waiting.
    bool RequestCredentials(std::function<void(bool Accepted)> Done);
    // The client's answer: 2 after OK, anything else cancels. Failed when no
    // request is waiting.
    int32_t EndRequest(int32_t Result);

private:
    bool Save() const;

    QString FFileName;
    TProxy FProxy;
    int FConnectionMode = 0;
    int FNetType = 0;
    uint16_t FManualPort = 0;
    bool FWritable = true; // false: the file could not be read, never write over it
    intptr_t FAuthenticationWindow = 0;

    struct TRequest
    {
        std::array<char, 256> UserName{};
        std::array<char, 256> Password{};
        std::function<void(bool)> Done;
    };
    std::unique_ptr<TRequest> FRequest; // the buffers stay put until the answer
};
