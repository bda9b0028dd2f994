#pragma once

#include "platform/automation/KrGUIIds.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

// A "pellory:" link read into a scripted call request:
//   scheme ":" target { "&" key "=" value }
// The link is unescaped once as a whole and each value once more, so an
// escaped "&" or "=" separates, and a value holding "&" is written "%2526".
// Keys compare without letter case; a later key overwrites an earlier one.

struct TCallRequest
{
    QString Server;
    QString Host;
    QString Port;
    QString ServerFile;
    QString ID;
    QString Login;
    QString Password;
    QString Call;
    QString CallPass;
    qint32 ConfType = KrGUI::ctPrivate;

    friend bool operator==(const TCallRequest&, const TCallRequest&) = default;
};

namespace TCallLink {

// Every field holds at most this many bytes of the link's text; the target
// is cut to it, a longer key or value makes its parameter ignored.
inline constexpr qsizetype MaxField = 259;
// The parameters are read from at most this many bytes.
inline constexpr qsizetype MaxParameters = 2599;

// Fetches the server address file named by an "addrfile" address; the local
// file's path, or nothing when it could not be fetched.
using TFetchServerFile = std::function<std::optional<QString>(const QString& Url)>;

// Percent sequences decoded ("+" stays); a decoded zero byte ends the text.
QByteArray Unescaped(const QByteArray& Text);

TCallRequest Decode(const QByteArray& Link, const TFetchServerFile& FetchServerFile);

} // namespace TCallLink
