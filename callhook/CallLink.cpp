/*
 * Turns a "pellory:" link into a TCallRequest. Decode unescapes the whole link, cuts the target
 * between the scheme's colon and the first "&", then reads each "key=value" segment. It unescapes
 * each value again and passes it to Apply, which fills the matching field. Fields are capped by
 * Bounded, and an "addrfile" address goes through the caller's fetch callback. For example,
 * "pellory:room&login=bob" gives Call "room" and Login "bob".
 */
#include "CallLink.h"

#include <QList>
#include <array>
#include <utility>

namespace TCallLink {
namespace {

// Conference names accepted for "conftype"; a name not in this table leaves ConfType at its
// default.
const std::array<std::pair<const char*, qint32>, 13> ConferenceTypes{{
    {"private", KrGUI::ctPrivate},
    {"broadcast", KrGUI::ctBroadcast},
    {"public", KrGUI::ctPublic},
    {"multi", KrGUI::ctMulti},
    {"intercom", KrGUI::ctIntercom},
    {"freestart", KrGUI::ctFreeStart},
    {"vipstart", KrGUI::ctVIPStart},
    {"halfprivatestart", KrGUI::ctHalfPrivateStart},
    {"freejoin", KrGUI::ctFreeJoin},
    {"vipjoin", KrGUI::ctVIPJoin},
    {"halfprivatejoin", KrGUI::ctHalfPrivateJoin},
    {"hotcreate", KrGUI::ctHotCreate},
    {"hotquery", KrGUI::ctHotQuery},
}};

// Value of one hexadecimal digit in either letter case, or -1 so the caller leaves the "%" as a
// literal byte.
int HexDigit(char C)
{
    if (C >= '0' && C <= '9')
        return C - '0';
    if (C >= 'a' && C <= 'f')
        return C - 'a' + 10;
    if (C >= 'A' && C <= 'F')
        return C - 'A' + 10;
    return -1;
}

// The first Max bytes of Text, never ending inside a UTF-8 character.
QByteArray Bounded(const QByteArray& Text, qsizetype Max)
{
    if (Text.size() <= Max)
        return Text;
    qsizetype end = Max;
    // Text.at(end) is the first byte dropped; while it is a continuation byte (10xxxxxx) the cut
    // moves back. For "abé" (4 bytes) with Max 3, byte 3 is a continuation byte, so end becomes 2
    // and "ab" is kept.
    while (end > 0 && (static_cast<unsigned char>(Text.at(end)) & 0xC0) == 0x80)
        --end;
    return Text.left(end);
}

QString Field(const QByteArray& Bytes)
{
    return QString::fromUtf8(Bytes);
}

void Apply(TCallRequest& Request, const QByteArray& Key, const QByteArray& Value,
           const TFetchServerFile& FetchServerFile)
{
    // Keys arrive lower-cased; a key not listed here is ignored.
    if (Key == "server") {
        Request.Server = Field(Value);
    } else if (Key == "addr") {
        const qsizetype colon = Value.indexOf(':');
        // Without a colon the whole value is the host and Port keeps any earlier value.
        Request.Host = Field(Value.left(colon < 0 ? Value.size() : colon));
        if (colon >= 0)
            Request.Port = Field(Value.mid(colon + 1));
    } else if (Key == "addrfile") {
        if (!FetchServerFile)
            return;
        const std::optional<QString> path = FetchServerFile(Field(Value));
        // A fetched path longer than MaxField bytes is dropped, so ServerFile stays as it was.
        if (path && path->toUtf8().size() <= MaxField)
            Request.ServerFile = *path;
    } else if (Key == "login") {
        Request.Login = Field(Value);
    } else if (Key == "password") {
        Request.Password = Field(Value);
    } else if (Key == "myid") {
        Request.ID = Field(Value);
    } else if (Key == "callpass") {
        Request.CallPass = Field(Value);
    } else if (Key == "conftype") {
        // Names compare with letter case, since only the key was lower-cased.
        for (const auto& [name, type] : ConferenceTypes)
            if (Value == name)
                Request.ConfType = type;
    }
}

} // namespace

QByteArray Unescaped(const QByteArray& Text)
{
    QByteArray result;
    result.reserve(Text.size());
    for (qsizetype i = 0; i < Text.size(); ++i) {
        char c = Text.at(i);
        // A "%" needs two hex digits inside the text; a trailing "%4" stays as it is.
        if (c == '%' && i + 2 < Text.size() && HexDigit(Text.at(i + 1)) >= 0 &&
            HexDigit(Text.at(i + 2)) >= 0) {
            c = static_cast<char>(HexDigit(Text.at(i + 1)) * 16 + HexDigit(Text.at(i + 2)));
            i += 2;
        }
        // Both a literal and a decoded zero byte end the result.
        if (c == '\0')
            break;
        result += c;
    }
    return result;
}

TCallRequest Decode(const QByteArray& Link, const TFetchServerFile& FetchServerFile)
{
    TCallRequest request;
    const QByteArray text = Unescaped(Link);
    const qsizetype amp = text.indexOf('&');
    qsizetype colon = text.indexOf(':');
    // A ":" after the first "&" belongs to a parameter ("addr=host:port").
    if (amp >= 0 && colon > amp)
        colon = -1;
    const qsizetype targetStart = colon >= 0 ? colon + 1 : 0;
    QByteArray parameters;
    if (amp >= 0) {
        request.Call = Field(Bounded(text.mid(targetStart, amp - targetStart), MaxField));
        // When there is a colon, the parameters start at the target itself, so a target holding
        // "=" is also read as a parameter.
        parameters = Bounded(text.mid(colon >= 0 ? colon + 1 : amp), MaxParameters);
    } else {
        request.Call = Field(Bounded(text.mid(targetStart), MaxField));
    }

    // The first segment is the target: skipped like any without "=", but
    // read as a parameter when it holds one.
    for (const QByteArray& segment : parameters.split('&')) {
        const qsizetype equals = segment.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = segment.left(equals).toLower();
        const QByteArray value = Unescaped(segment.mid(equals + 1));
        // An empty value is skipped, so "login=" cannot clear an earlier login.
        if (key.size() > MaxField || value.size() > MaxField || value.isEmpty())
            continue;
        Apply(request, key, value, FetchServerFile);
    }
    return request;
}

} // namespace TCallLink
