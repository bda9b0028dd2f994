#pragma once

#include "orvanta.h"
#include "service/ConferenceService.h"
#include "service/DemoDirectory.h"
#include "transport/MediaCrypto.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QLatin1StringView>
#include <QList>
#include <QMap>
#include <QString>
#include <limits>
#include <variant>

// The messages between the engine's network service (the client) and the
// conference server, one type for each; docs/protocol.md is their contract.
// Nothing here touches a socket.

// Field by field, so that the messages that carry them compare.
inline bool operator==(const TServiceUser& A, const TServiceUser& B)
{
    return A.UserId == B.UserId && A.DisplayName == B.DisplayName && A.Conference == B.Conference &&
           A.Status == B.Status && A.DateTime == B.DateTime;
}
inline bool operator==(const TServiceAccount& A, const TServiceAccount& B)
{
    return A.UserId == B.UserId && A.DisplayName == B.DisplayName && A.Flags == B.Flags &&
           A.AutoLogin == B.AutoLogin;
}

namespace Wire {

constexpr int ProtocolVersion = 1;

// Framing: a 4-byte big-endian length, then that many bytes of one CBOR map.
constexpr int FrameHeaderBytes = 4;
constexpr qsizetype MaxFrameBytes = 1024 * 1024;

// Bounds of the fields, in bytes of UTF-8 for texts.
// User ids, names, passwords, conference names:
constexpr qsizetype MaxIdBytes = TDemoDirectory::MaxIdBytes;
// User details, property values:
constexpr qsizetype MaxTextBytes = TDemoDirectory::MaxTextBytes;
// A chat line, a peer command:
constexpr qsizetype MaxMessageBytes = KR_MESSAGE_BUFFER_SIZE - 1;
// An address book request's user id, e-mail address or search condition:
constexpr qsizetype MaxBookTextBytes = 4095;
constexpr qsizetype MaxDateTimeBytes = 19; // "MM-dd-yyyy hh:mm:ss"
constexpr qsizetype MaxFormatBytes = 16;   // a picture's format name: "PNG", "JPEG"
constexpr qsizetype MaxPictureBytes = MaxFrameBytes - 1024; // room for the rest of the message
constexpr int UserInfoCount = TDemoDirectory::UserInfoCount;
constexpr int MaxListUsers = 500; // a longer list travels in several messages
constexpr int MaxProperties = 256;
// Members of one conference's media: as many as a receiver keeps replay windows for.
constexpr int MaxMediaMembers = MediaTransport::MaxSenders;
// The bandwidth test's filler: one message's share, and all a link may carry
// each way.
constexpr qsizetype MaxFillerBytes = 64 * 1024;
constexpr int MaxFillerPerLink = 16 * 1024 * 1024;

// Ranges of the integers.
constexpr int MinStatus = -1, MaxStatus = 5;
constexpr int MaxAccountFlags = 0xFFF; // bits 0-3 account kind, 0x10 valid, bits 5-11 rights
constexpr int MaxBookOperation = 4;
constexpr int MaxBookResult = 4;
constexpr int MaxListKind = 11;
constexpr int MaxConferenceType = 12;
constexpr int MinCallBreak = 129, MaxCallBreak = 146;
constexpr int MaxInt = std::numeric_limits<int>::max();
constexpr int MaxPort = 65535;

// Event codes a message may carry; anything else would reach the client as
// some other event.
constexpr int VersionRefused = 28;
constexpr int ServerBusy = 71;
constexpr int WrongCredentials = 33;
constexpr int WrongPassword = 65;
constexpr int LogoutAsked = 0;
constexpr int LoggedInElsewhere = 69;
constexpr int RefusalCodes[] = {VersionRefused, ServerBusy};
constexpr int LoginRefusalCodes[] = {VersionRefused, WrongCredentials, WrongPassword, ServerBusy};
constexpr int LogoutCodes[] = {LogoutAsked, LoggedInElsewhere};
// The list kinds the server sends as lists; details (8) and photos (11)
// have messages of their own.
constexpr int ListKinds[] = {1, 3, 4, 5, 6, 10};

// Who may send a message.
enum class TSender
{
    Client,
    Server,
    Either
};

// Each message names its type on the wire ("t"), its sender and its fields;
// Fields is visited by the encoder and the decoder alike, so the two cannot
// drift apart.

// -- Either side ---------------------------------------------------------------------------------

// The first message each way.
struct THello
{
    static constexpr QLatin1StringView Type{"hello"};
    static constexpr TSender From = TSender::Either;
    int Version = ProtocolVersion;
    QString Software;
    QString SoftwareVersion;
    template <class V> void Fields(V& v)
    {
        v.Integer("v", Version, 1, MaxInt);
        v.Text("n", Software, MaxIdBytes);
        v.Text("sv", SoftwareVersion, MaxIdBytes);
    }
    bool operator==(const THello&) const = default;
};

struct TPing
{
    static constexpr QLatin1StringView Type{"ping"};
    static constexpr TSender From = TSender::Either;
    template <class V> void Fields(V&) {}
    bool operator==(const TPing&) const = default;
};

struct TPong
{
    static constexpr QLatin1StringView Type{"pong"};
    static constexpr TSender From = TSender::Either;
    template <class V> void Fields(V&) {}
    bool operator==(const TPong&) const = default;
};

// One media datagram, carried by the link when UDP does not get through.
struct TMediaDatagram
{
    static constexpr QLatin1StringView Type{"media"};
    static constexpr TSender From = TSender::Either;
    QByteArray Datagram;
    template <class V> void Fields(V& v)
    {
        v.Bytes("d", Datagram, MediaTransport::MaxDatagramBytes);
    }
    bool operator==(const TMediaDatagram&) const = default;
};

// -- Client to server ----------------------------------------------------------------------------

// Filler of the bandwidth test towards the server, which answers TFillerCount.
struct TFillerUp
{
    static constexpr QLatin1StringView Type{"bwt_up"};
    static constexpr TSender From = TSender::Client;
    QByteArray Filler;
    template <class V> void Fields(V& v) { v.Bytes("d", Filler, MaxFillerBytes); }
    bool operator==(const TFillerUp&) const = default;
};

// Asks the server for this many bytes of filler (TFillerDown), in place of
// what an earlier request has not yet brought.
struct TFillerAsk
{
    static constexpr QLatin1StringView Type{"bwt_ask"};
    static constexpr TSender From = TSender::Client;
    int Bytes = 1;
    template <class V> void Fields(V& v) { v.Integer("n", Bytes, 1, MaxFillerPerLink); }
    bool operator==(const TFillerAsk&) const = default;
};

struct TLogin
{
    static constexpr QLatin1StringView Type{"login"};
    static constexpr TSender From = TSender::Client;
    QByteArray UserId;
    QByteArray Password;
    bool AutoLogin = false;
    template <class V> void Fields(V& v)
    {
        v.Utf8("u", UserId, MaxIdBytes);
        v.Utf8("pw", Password, MaxIdBytes);
        v.Flag("al", AutoLogin);
    }
    bool operator==(const TLogin&) const = default;
};

struct TLogout
{
    static constexpr QLatin1StringView Type{"logout"};
    static constexpr TSender From = TSender::Client;
    template <class V> void Fields(V&) {}
    bool operator==(const TLogout&) const = default;
};

struct TSetAutoLogin
{
    static constexpr QLatin1StringView Type{"auto_login"};
    static constexpr TSender From = TSender::Client;
    bool On = false;
    template <class V> void Fields(V& v) { v.Flag("on", On); }
    bool operator==(const TSetAutoLogin&) const = default;
};

struct TSetProperty
{
    static constexpr QLatin1StringView Type{"set_prop"};
    static constexpr TSender From = TSender::Client;
    QByteArray Name;
    QByteArray Value;
    template <class V> void Fields(V& v)
    {
        v.Utf8("k", Name, MaxIdBytes);
        v.Utf8("v", Value, MaxTextBytes);
    }
    bool operator==(const TSetProperty&) const = default;
};

// Operation 0 list (Kind), 1 add by user id, 2 delete, 3 search, 4 add by
// e-mail; the client numbers its requests and the answer carries the number.
struct TAddressBook
{
    static constexpr QLatin1StringView Type{"book"};
    static constexpr TSender From = TSender::Client;
    int RequestId = 1;
    int Operation = 0;
    QByteArray Text;
    int Kind = 0;
    template <class V> void Fields(V& v)
    {
        v.Integer("r", RequestId, 1, MaxInt);
        v.Integer("op", Operation, 0, MaxBookOperation);
        v.Utf8("x", Text, MaxBookTextBytes);
        v.Integer("k", Kind, 0, MaxListKind);
    }
    bool operator==(const TAddressBook&) const = default;
};

struct TStatusRequest
{
    static constexpr QLatin1StringView Type{"status_req"};
    static constexpr TSender From = TSender::Client;
    QByteArray UserId;
    template <class V> void Fields(V& v) { v.Utf8("u", UserId, MaxIdBytes); }
    bool operator==(const TStatusRequest&) const = default;
};

// Asks for a user's details; answered by TUserDetails.
struct TDetailsRequest
{
    static constexpr QLatin1StringView Type{"details_req"};
    static constexpr TSender From = TSender::Client;
    QByteArray UserId;
    template <class V> void Fields(V& v) { v.Utf8("u", UserId, MaxIdBytes); }
    bool operator==(const TDetailsRequest&) const = default;
};

// Asks for a user's photo; answered by TUserPhoto.
struct TPhotoRequest
{
    static constexpr QLatin1StringView Type{"photo_req"};
    static constexpr TSender From = TSender::Client;
    QByteArray UserId;
    template <class V> void Fields(V& v) { v.Utf8("u", UserId, MaxIdBytes); }
    bool operator==(const TPhotoRequest&) const = default;
};

struct TCall
{
    static constexpr QLatin1StringView Type{"call"};
    static constexpr TSender From = TSender::Client;
    int ConferenceType = 0;
    QByteArray Name;
    QByteArray Password;
    template <class V> void Fields(V& v)
    {
        v.Integer("ct", ConferenceType, 0, MaxConferenceType);
        v.Utf8("n", Name, MaxIdBytes);
        v.Utf8("pw", Password, MaxIdBytes);
    }
    bool operator==(const TCall&) const = default;
};

struct TAccept
{
    static constexpr QLatin1StringView Type{"accept"};
    static constexpr TSender From = TSender::Client;
    template <class V> void Fields(V&) {}
    bool operator==(const TAccept&) const = default;
};

struct TReject
{
    static constexpr QLatin1StringView Type{"reject"};
    static constexpr TSender From = TSender::Client;
    template <class V> void Fields(V&) {}
    bool operator==(const TReject&) const = default;
};

struct THangUp
{
    static constexpr QLatin1StringView Type{"hang_up"};
    static constexpr TSender From = TSender::Client;
    template <class V> void Fields(V&) {}
    bool operator==(const THangUp&) const = default;
};

struct TInvite
{
    static constexpr QLatin1StringView Type{"invite"};
    static constexpr TSender From = TSender::Client;
    QByteArray UserId;
    template <class V> void Fields(V& v) { v.Utf8("u", UserId, MaxIdBytes); }
    bool operator==(const TInvite&) const = default;
};

struct TChat
{
    static constexpr QLatin1StringView Type{"chat"};
    static constexpr TSender From = TSender::Client;
    QString Text;
    template <class V> void Fields(V& v) { v.Text("x", Text, MaxMessageBytes); }
    bool operator==(const TChat&) const = default;
};

// UserId empty: to the other side of the call.
struct TCommand
{
    static constexpr QLatin1StringView Type{"cmd"};
    static constexpr TSender From = TSender::Client;
    QByteArray Command;
    QByteArray UserId;
    template <class V> void Fields(V& v)
    {
        v.Bytes("c", Command, MaxMessageBytes);
        v.Utf8("u", UserId, MaxIdBytes);
    }
    bool operator==(const TCommand&) const = default;
};

// -- Server to client ----------------------------------------------------------------------------

// Instead of a hello: the server will not serve this client, and closes.
struct TRefuse
{
    static constexpr QLatin1StringView Type{"refuse"};
    static constexpr TSender From = TSender::Server;
    int Code = VersionRefused;
    template <class V> void Fields(V& v) { v.OneOf("c", Code, RefusalCodes); }
    bool operator==(const TRefuse&) const = default;
};

struct TLoginAccepted
{
    static constexpr QLatin1StringView Type{"login_ok"};
    static constexpr TSender From = TSender::Server;
    TServiceAccount Account;
    template <class V> void Fields(V& v)
    {
        v.Utf8("u", Account.UserId, MaxIdBytes);
        v.Text("dn", Account.DisplayName, MaxIdBytes);
        v.Integer("fl", Account.Flags, 0, MaxAccountFlags);
        v.Integer("al", Account.AutoLogin, -1, 1);
    }
    bool operator==(const TLoginAccepted&) const = default;
};

struct TLoginRefused
{
    static constexpr QLatin1StringView Type{"login_refused"};
    static constexpr TSender From = TSender::Server;
    int Code = WrongCredentials;
    template <class V> void Fields(V& v) { v.OneOf("c", Code, LoginRefusalCodes); }
    bool operator==(const TLoginRefused&) const = default;
};

struct TLoggedOut
{
    static constexpr QLatin1StringView Type{"logged_out"};
    static constexpr TSender From = TSender::Server;
    int Code = LogoutAsked;
    template <class V> void Fields(V& v) { v.OneOf("c", Code, LogoutCodes); }
    bool operator==(const TLoggedOut&) const = default;
};

// The server's whole property map, after login and whenever it changes.
struct TProperties
{
    static constexpr QLatin1StringView Type{"props"};
    static constexpr TSender From = TSender::Server;
    QMap<QByteArray, QByteArray> Values;
    template <class V> void Fields(V& v) { v.Properties("p", Values); }
    bool operator==(const TProperties&) const = default;
};

// A user list of a kind; More: the list goes on in the next message.
struct TUserList
{
    static constexpr QLatin1StringView Type{"list"};
    static constexpr TSender From = TSender::Server;
    int Kind = 1;
    QList<TServiceUser> Users;
    bool More = false;
    template <class V> void Fields(V& v)
    {
        v.OneOf("k", Kind, ListKinds);
        v.Users("us", Users);
        v.Flag("m", More);
    }
    bool operator==(const TUserList&) const = default;
};

struct TBookAnswer
{
    static constexpr QLatin1StringView Type{"book_result"};
    static constexpr TSender From = TSender::Server;
    int RequestId = 1;
    int Result = 0;
    template <class V> void Fields(V& v)
    {
        v.Integer("r", RequestId, 1, MaxInt);
        v.Integer("res", Result, 0, MaxBookResult);
    }
    bool operator==(const TBookAnswer&) const = default;
};

// The twelve detail texts of a user; none for a user the server does not know.
struct TUserDetails
{
    static constexpr QLatin1StringView Type{"details"};
    static constexpr TSender From = TSender::Server;
    QByteArray UserId;
    QByteArrayList Texts;
    template <class V> void Fields(V& v)
    {
        v.Utf8("u", UserId, MaxIdBytes);
        v.Details("f", Texts);
    }
    bool operator==(const TUserDetails&) const = default;
};

// A user's photo; Data empty when the user has none.
struct TUserPhoto
{
    static constexpr QLatin1StringView Type{"photo"};
    static constexpr TSender From = TSender::Server;
    QByteArray UserId;
    QByteArray Data;
    QByteArray Format;
    template <class V> void Fields(V& v)
    {
        v.Utf8("u", UserId, MaxIdBytes);
        v.Bytes("d", Data, MaxPictureBytes);
        v.Utf8("fm", Format, MaxFormatBytes);
    }
    bool operator==(const TUserPhoto&) const = default;
};

struct TCallOffered
{
    static constexpr QLatin1StringView Type{"offer"};
    static constexpr TSender From = TSender::Server;
    QByteArray UserId;
    QString DisplayName;
    bool Invitation = false;
    template <class V> void Fields(V& v)
    {
        v.Utf8("u", UserId, MaxIdBytes);
        v.Text("dn", DisplayName, MaxIdBytes);
        v.Flag("inv", Invitation);
    }
    bool operator==(const TCallOffered&) const = default;
};

struct TJoinRequested
{
    static constexpr QLatin1StringView Type{"join_req"};
    static constexpr TSender From = TSender::Server;
    QByteArray UserId;
    QString DisplayName;
    template <class V> void Fields(V& v)
    {
        v.Utf8("u", UserId, MaxIdBytes);
        v.Text("dn", DisplayName, MaxIdBytes);
    }
    bool operator==(const TJoinRequested&) const = default;
};

struct TOfferWithdrawn
{
    static constexpr QLatin1StringView Type{"offer_withdrawn"};
    static constexpr TSender From = TSender::Server;
    template <class V> void Fields(V&) {}
    bool operator==(const TOfferWithdrawn&) const = default;
};

struct TCallFailed
{
    static constexpr QLatin1StringView Type{"call_failed"};
    static constexpr TSender From = TSender::Server;
    int Code = MinCallBreak;
    template <class V> void Fields(V& v) { v.Integer("c", Code, MinCallBreak, MaxCallBreak); }
    bool operator==(const TCallFailed&) const = default;
};

struct TCallLinkUp
{
    static constexpr QLatin1StringView Type{"link_up"};
    static constexpr TSender From = TSender::Server;
    QByteArray Peer;
    QString DisplayName;
    bool Owner = false;
    template <class V> void Fields(V& v)
    {
        v.Utf8("u", Peer, MaxIdBytes);
        v.Text("dn", DisplayName, MaxIdBytes);
        v.Flag("own", Owner);
    }
    bool operator==(const TCallLinkUp&) const = default;
};

struct TCallEstablished
{
    static constexpr QLatin1StringView Type{"established"};
    static constexpr TSender From = TSender::Server;
    template <class V> void Fields(V&) {}
    bool operator==(const TCallEstablished&) const = default;
};

struct TCallEnded
{
    static constexpr QLatin1StringView Type{"call_ended"};
    static constexpr TSender From = TSender::Server;
    TCallEnd How = TCallEnd::PeerHungUp;
    template <class V> void Fields(V& v) { v.CallEnd("how", How); }
    bool operator==(const TCallEnded&) const = default;
};

struct TChatArrived
{
    static constexpr QLatin1StringView Type{"chat_from"};
    static constexpr TSender From = TSender::Server;
    QByteArray UserId;
    QString Text;
    bool System = false;
    template <class V> void Fields(V& v)
    {
        v.Utf8("u", UserId, MaxIdBytes);
        v.Text("x", Text, MaxMessageBytes);
        v.Flag("sys", System);
    }
    bool operator==(const TChatArrived&) const = default;
};

struct TCommandArrived
{
    static constexpr QLatin1StringView Type{"cmd_from"};
    static constexpr TSender From = TSender::Server;
    QByteArray UserId;
    QByteArray Command;
    template <class V> void Fields(V& v)
    {
        v.Utf8("u", UserId, MaxIdBytes);
        v.Bytes("c", Command, MaxMessageBytes);
    }
    bool operator==(const TCommandArrived&) const = default;
};

// The bytes of filler the server has received on this link so far.
struct TFillerCount
{
    static constexpr QLatin1StringView Type{"bwt_count"};
    static constexpr TSender From = TSender::Server;
    int Received = 0;
    template <class V> void Fields(V& v) { v.Integer("n", Received, 0, MaxFillerPerLink); }
    bool operator==(const TFillerCount&) const = default;
};

// Filler of the bandwidth test towards the client.
struct TFillerDown
{
    static constexpr QLatin1StringView Type{"bwt_down"};
    static constexpr TSender From = TSender::Server;
    QByteArray Filler;
    template <class V> void Fields(V& v) { v.Bytes("d", Filler, MaxFillerBytes); }
    bool operator==(const TFillerDown&) const = default;
};

// The key of the call that came up, the id this member's datagrams carry,
// the server's UDP port for them (0: none, the link carries them), and this
// member's own secret, under which only it and the server seal keep-alives.
struct TMediaKey
{
    static constexpr QLatin1StringView Type{"media_key"};
    static constexpr TSender From = TSender::Server;
    QByteArray Key;
    int Sender = 1;
    int Port = 0;
    QByteArray MemberSecret;
    template <class V> void Fields(V& v)
    {
        v.FixedBytes("k", Key, MediaTransport::CallKeyBytes);
        v.Integer("id", Sender, 1, MaxInt);
        v.Integer("port", Port, 0, MaxPort);
        v.FixedBytes("s", MemberSecret, MediaTransport::MemberSecretBytes);
    }
    bool operator==(const TMediaKey&) const = default;
};

// One member of a conference's media: the sender id its datagrams carry, and who it is.
struct TMediaMember
{
    int Sender = 1;
    QByteArray UserId;
    template <class V> void Fields(V& v)
    {
        v.Integer("id", Sender, 1, MaxInt);
        v.Utf8("u", UserId, MaxIdBytes);
    }
    bool operator==(const TMediaMember&) const = default;
};

// Who is who in a conference's media, after each media_key of a conference.
struct TMediaMembers
{
    static constexpr QLatin1StringView Type{"media_members"};
    static constexpr TSender From = TSender::Server;
    QList<TMediaMember> Members;
    template <class V> void Fields(V& v) { v.Members("ms", Members); }
    bool operator==(const TMediaMembers&) const = default;
};

using TMessage =
    std::variant<THello, TPing, TPong, TLogin, TLogout, TSetAutoLogin, TSetProperty, TAddressBook,
                 TStatusRequest, TDetailsRequest, TPhotoRequest, TCall, TAccept, TReject, THangUp,
                 TInvite, TChat, TCommand, TRefuse, TLoginAccepted, TLoginRefused, TLoggedOut,
                 TProperties, TUserList, TBookAnswer, TUserDetails, TUserPhoto, TCallOffered,
                 TJoinRequested, TOfferWithdrawn, TCallFailed, TCallLinkUp, TCallEstablished,
                 TCallEnded, TChatArrived, TCommandArrived, TFillerUp, TFillerAsk, TFillerCount,
                 TFillerDown, TMediaDatagram, TMediaKey, TMediaMembers>;

QLatin1StringView TypeName(const TMessage& Message);

// A list as the messages that carry it, at most MaxListUsers users each; an
// empty list is one message.
QList<TUserList> SplitUserList(int Kind, const QList<TServiceUser>& Users);

} // namespace Wire
