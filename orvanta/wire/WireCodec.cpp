/*
 * Turns protocol messages into CBOR maps and back, and cuts a byte stream into length-prefixed
 * frames. Each message type's Fields method is written once against a visitor: TFieldWriter copies
 * the fields into a map and ignores the bounds, while TFieldReader looks each one up, checks its
 * type and bounds, and stops at the first problem. Decoding reads the "t" key and tries the
 * variant's types in order until one matches. Frame runs a written map back through the reader, so
 * only messages that decode are ever framed.
 */
#include "WireCodec.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QSet>
#include <QtEndian>
#include <algorithm>
#include <span>
#include <utility>

namespace Wire {
namespace {

const QLatin1StringView TypeKey("t");
// The reader accepts TCallEnd values from 0 up to LinkLost.
constexpr int MaxCallEnd = int(TCallEnd::LinkLost);

// One list serves both directions; the id goes through Utf8 so it stays bytes, the other fields
// through Text.
template <class V, class TUser> void UserFields(V& v, TUser& User)
{
    v.Utf8("u", User.UserId, MaxIdBytes);
    v.Text("dn", User.DisplayName, MaxIdBytes);
    v.Text("cf", User.Conference, MaxIdBytes);
    v.Integer("s", User.Status, MinStatus, MaxStatus);
    v.Text("dt", User.DateTime, MaxDateTimeBytes);
}

// The fields of one entry of a list of maps.
template <class V, class TRecord> void RecordFields(V& v, TRecord& Record)
{
    // A record with its own Fields member describes itself; any other record is treated as a user.
    if constexpr (requires { Record.Fields(v); })
        Record.Fields(v);
    else
        UserFields(v, Record);
}

// Writes the fields of a message into a map.
class TFieldWriter
{
public:
    QCborMap Map;

    // The bound arguments are unused here; bounds are enforced only when a map is read, which
    // Frame does before sending.
    void Text(const char* Key, const QString& Value, qsizetype) { Put(Key, Value); }
    void Utf8(const char* Key, const QByteArray& Value, qsizetype)
    {
        Put(Key, QString::fromUtf8(Value));
    }
    void Bytes(const char* Key, const QByteArray& Value, qsizetype) { Put(Key, Value); }
    void FixedBytes(const char* Key, const QByteArray& Value, qsizetype) { Put(Key, Value); }
    void Integer(const char* Key, int Value, int, int) { Put(Key, Value); }
    void OneOf(const char* Key, int Value, std::span<const int>) { Put(Key, Value); }
    void CallEnd(const char* Key, TCallEnd Value) { Put(Key, int(Value)); }
    void Flag(const char* Key, bool Value) { Put(Key, Value); }
    void Users(const char* Key, const QList<TServiceUser>& Users) { Records(Key, Users); }
    void Members(const char* Key, const QList<TMediaMember>& Members) { Records(Key, Members); }
    void Details(const char* Key, const QByteArrayList& Texts)
    {
        QCborArray texts;
        for (const QByteArray& text : Texts)
            texts.append(QString::fromUtf8(text));
        Put(Key, texts);
    }
    void Properties(const char* Key, const QMap<QByteArray, QByteArray>& Values)
    {
        QCborMap values;
        for (auto it = Values.cbegin(); it != Values.cend(); ++it)
            values.insert(QString::fromUtf8(it.key()), QString::fromUtf8(it.value()));
        Put(Key, values);
    }

private:
    template <class TRecord> void Records(const char* Key, const QList<TRecord>& Records)
    {
        QCborArray entries;
        // Each record is copied because RecordFields takes a mutable reference, as the reader
        // needs.
        for (TRecord record : Records) {
            TFieldWriter writer;
            RecordFields(writer, record);
            entries.append(writer.Map);
        }
        Put(Key, entries);
    }
    void Put(const char* Key, const QCborValue& Value)
    {
        // Inserting an existing key replaces its value, so a map built here never holds a key
        // twice.
        Map.insert(QLatin1StringView(Key), Value);
    }
};

// A CBOR map can carry one key twice, and a lookup would then see only one of the values; such
// maps are refused outright. Keys that are not text are skipped, since fields are only ever looked
// up by text.
bool HasDuplicateKeys(const QCborMap& Map)
{
    QSet<QString> seen;
    for (auto it = Map.cbegin(); it != Map.cend(); ++it) {
        if (!it.key().isString())
            continue; // never read
        const QString key = it.key().toString();
        if (seen.contains(key))
            return true;
        seen.insert(key);
    }
    return false;
}

// Reads the fields of a message out of a map; the first field that is
// missing, of the wrong type or out of bounds fails the whole reader.
class TFieldReader
{
public:
    explicit TFieldReader(const QCborMap& Map) : FMap(Map) {}

    // Every reading method goes through Field, which does nothing once failed, so later calls
    // leave the outputs alone and the first error stays.
    bool Failed() const { return !FError.isEmpty(); }
    QString Error() const { return FError; }

    void Text(const char* Key, QString& Out, qsizetype Max)
    {
        if (const auto value = Field(Key, &QCborValue::isString, "a text")) {
            const QString text = value->toString();
            // The bound is in UTF-8 bytes, not characters: "é" is one character but two bytes.
            if (text.toUtf8().size() > Max)
                return Fail(Key, "too long");
            Out = text;
        }
    }
    void Utf8(const char* Key, QByteArray& Out, qsizetype Max)
    {
        if (const auto value = Field(Key, &QCborValue::isString, "a text")) {
            const QByteArray text = value->toString().toUtf8();
            if (text.size() > Max)
                return Fail(Key, "too long");
            Out = text;
        }
    }
    void Bytes(const char* Key, QByteArray& Out, qsizetype Max)
    {
        if (const auto value = Field(Key, &QCborValue::isByteArray, "bytes")) {
            const QByteArray bytes = value->toByteArray();
            if (bytes.size() > Max)
                return Fail(Key, "too long");
            Out = bytes;
        }
    }
    void FixedBytes(const char* Key, QByteArray& Out, qsizetype Size)
    {
        QByteArray bytes;
        Bytes(Key, bytes, Size);
        // Reading with Size as the maximum rejects longer values; this rejects shorter ones, so
        // only exactly Size bytes reach Out.
        if (!Failed() && bytes.size() != Size)
            Fail(Key, "too short");
        else if (!Failed())
            Out = bytes;
    }
    void Integer(const char* Key, int& Out, int Min, int Max)
    {
        if (const auto value = Field(Key, &QCborValue::isInteger, "an integer")) {
            const qint64 number = value->toInteger();
            // The range check is done on the 64-bit value before narrowing, so a large number
            // cannot wrap into range.
            if (number < Min || number > Max)
                return Fail(Key, "out of range");
            Out = int(number);
        }
    }
    void OneOf(const char* Key, int& Out, std::span<const int> Allowed)
    {
        if (const auto value = Field(Key, &QCborValue::isInteger, "an integer")) {
            const qint64 number = value->toInteger();
            if (std::find(Allowed.begin(), Allowed.end(), number) == Allowed.end())
                return Fail(Key, "out of range");
            Out = int(number);
        }
    }
    void CallEnd(const char* Key, TCallEnd& Out)
    {
        // how is only turned into a TCallEnd after Integer has checked it lies in 0..MaxCallEnd.
        int how = 0;
        Integer(Key, how, 0, MaxCallEnd);
        if (!Failed())
            Out = TCallEnd(how);
    }
    void Flag(const char* Key, bool& Out)
    {
        if (const auto value = Field(Key, &QCborValue::isBool, "true or false"))
            Out = value->toBool();
    }
    void Users(const char* Key, QList<TServiceUser>& Out)
    {
        Records(Key, Out, MaxListUsers, "user");
    }
    void Members(const char* Key, QList<TMediaMember>& Out)
    {
        Records(Key, Out, MaxMediaMembers, "member");
    }
    void Details(const char* Key, QByteArrayList& Out)
    {
        const auto value = Field(Key, &QCborValue::isArray, "an array");
        if (!value)
            return;
        const QCborArray texts = value->toArray();
        // Only an empty array or one of exactly UserInfoCount texts passes; result is built aside
        // and Out is assigned only when every entry passed.
        if (!texts.isEmpty() && texts.size() != UserInfoCount)
            return Fail(Key, "not none or twelve texts");
        QByteArrayList result;
        for (const QCborValue& entry : texts) {
            if (!entry.isString())
                return Fail(Key, "a detail is not a text");
            result.append(entry.toString().toUtf8());
            if (result.last().size() > MaxTextBytes)
                return Fail(Key, "a detail too long");
        }
        Out = result;
    }
    void Properties(const char* Key, QMap<QByteArray, QByteArray>& Out)
    {
        const auto value = Field(Key, &QCborValue::isMap, "a map");
        if (!value)
            return;
        const QCborMap values = value->toMap();
        // The count is checked before any entry is converted.
        if (values.size() > MaxProperties)
            return Fail(Key, "too many properties");
        QMap<QByteArray, QByteArray> result;
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            if (!it.key().isString() || !it.value().isString())
                return Fail(Key, "a property is not a text");
            const QByteArray name = it.key().toString().toUtf8();
            const QByteArray text = it.value().toString().toUtf8();
            if (name.isEmpty() || name.size() > MaxIdBytes || text.size() > MaxTextBytes)
                return Fail(Key, "a property out of bounds");
            // Two CBOR keys that are different values could still give the same UTF-8 name; the
            // second is refused.
            if (result.contains(name))
                return Fail(Key, "a property twice");
            result.insert(name, text);
        }
        Out = result;
    }

private:
    template <class TRecord>
    void Records(const char* Key, QList<TRecord>& Out, qsizetype Max, const char* Noun)
    {
        const auto value = Field(Key, &QCborValue::isArray, "an array");
        if (!value)
            return;
        const QCborArray entries = value->toArray();
        const QString noun = QString::fromLatin1(Noun);
        // The count is checked before reserve, so a long array cannot make a large allocation.
        if (entries.size() > Max)
            return Fail(Key, QStringLiteral("too many %1s").arg(noun));
        QList<TRecord> result;
        result.reserve(entries.size());
        for (const QCborValue& entry : entries) {
            if (!entry.isMap())
                return Fail(Key, QStringLiteral("a %1 is not a map").arg(noun));
            const QCborMap map = entry.toMap();
            // The top-level duplicate check does not reach nested maps, so each entry is checked
            // here.
            if (HasDuplicateKeys(map))
                return Fail(Key, QStringLiteral("a %1 has a key twice").arg(noun));
            TFieldReader reader(map);
            TRecord record;
            RecordFields(reader, record);
            if (reader.Failed())
                return Fail(Key, reader.Error());
            result.append(record);
        }
        Out = result;
    }
    std::optional<QCborValue> Field(const char* Key, bool (QCborValue::*Is)() const,
                                    const char* Expected)
    {
        // Returns nothing after any earlier failure, which keeps the first error; a missing key or
        // wrong type fails the reader and also returns nothing.
        if (Failed())
            return std::nullopt;
        const auto found = FMap.constFind(QLatin1StringView(Key));
        if (found == FMap.constEnd()) {
            Fail(Key, "missing");
            return std::nullopt;
        }
        const QCborValue value = found.value();
        if (!(value.*Is)()) {
            Fail(Key, QStringLiteral("not ") + QLatin1StringView(Expected));
            return std::nullopt;
        }
        return value;
    }
    void Fail(const char* Key, const QString& Reason)
    {
        // Only the first failure is recorded.
        if (!Failed())
            FError = QLatin1StringView(Key) + QStringLiteral(": ") + Reason;
    }
    void Fail(const char* Key, const char* Reason) { Fail(Key, QString::fromLatin1(Reason)); }

    // A reference: the map must outlive the reader, as it does in each use here.
    const QCborMap& FMap;
    QString FError;
};

QCborMap ToMap(const TMessage& Message)
{
    // The copy exists only because Fields takes a non-const message; the type key goes in first
    // and the fields after it.
    TMessage fields = Message; // shares its data; Fields needs a mutable message
    return std::visit(
        [](auto& M) {
            TFieldWriter writer;
            writer.Map.insert(TypeKey, M.Type);
            M.Fields(writer);
            return writer.Map;
        },
        fields);
}

template <class T>
bool ReadIfType(const QCborMap& Map, const QString& Type, TSender Sender,
                std::optional<TMessage>& Result, QString& Error)
{
    // A false return means not this type, and lets FromMap try the next one.
    if (Type != T::Type)
        return false;
    // A message type tied to one side is refused from the other; Either on either end skips the
    // check.
    if (T::From != TSender::Either && Sender != TSender::Either && T::From != Sender) {
        Error = Type + QStringLiteral(": not from this side");
        return true;
    }
    T message;
    TFieldReader reader(Map);
    message.Fields(reader);
    if (reader.Failed())
        Error = Type + QStringLiteral(".") + reader.Error();
    else
        Result = std::move(message);
    // True even when reading failed, so no other type is tried for the same name.
    return true;
}

template <std::size_t... I>
std::optional<TMessage> FromMap(const QCborMap& Map, const QString& Type, TSender Sender,
                                QString& Error, std::index_sequence<I...>)
{
    std::optional<TMessage> result;
    // The fold stops at the first alternative whose Type matches, so at most one type is read and
    // result stays empty when it failed.
    const bool known =
        (ReadIfType<std::variant_alternative_t<I, TMessage>>(Map, Type, Sender, result, Error) ||
         ...);
    if (!known)
        Error = QStringLiteral("unknown type");
    return result;
}

std::optional<TMessage> FromMap(const QCborMap& Map, TSender Sender, QString& Error)
{
    // Duplicates are refused before the type is looked up, so a map with two "t" values never gets
    // a type.
    if (HasDuplicateKeys(Map)) {
        Error = QStringLiteral("a key twice");
        return std::nullopt;
    }
    const QCborValue type = Map.value(TypeKey);
    if (!type.isString()) {
        Error = QStringLiteral("no type");
        return std::nullopt;
    }
    return FromMap(Map, type.toString(), Sender, Error,
                   std::make_index_sequence<std::variant_size_v<TMessage>>());
}

} // namespace

QByteArray Encode(const TMessage& Message)
{
    // Unlike Frame, this neither checks the message nor adds a header.
    return QCborValue(ToMap(Message)).toCbor();
}

std::optional<QByteArray> Frame(const TMessage& Message, QString* Error)
{
    const QCborMap map = ToMap(Message);
    QString reason;
    // Reading as Either checks every bound without regard to which side sends.
    if (!FromMap(map, TSender::Either, reason)) {
        if (Error)
            *Error = reason;
        return std::nullopt;
    }
    const QByteArray cbor = QCborValue(map).toCbor();
    if (cbor.size() > MaxFrameBytes) {
        if (Error)
            *Error = QStringLiteral("message too large");
        return std::nullopt;
    }
    QByteArray frame(FrameHeaderBytes, Qt::Uninitialized);
    // The header holds the CBOR length as a big-endian 32-bit number, read back the same way in
    // TFrameReader::Next.
    qToBigEndian(quint32(cbor.size()), frame.data());
    return frame + cbor;
}

std::optional<TMessage> Decode(const QByteArray& Cbor, TSender Sender, QString* Error)
{
    QString reason;
    std::optional<TMessage> message;
    QCborParserError parsed;
    const QCborValue value = QCborValue::fromCbor(Cbor, &parsed);
    // parsed.offset is where the parser stopped, so anything after the first CBOR item is refused
    // rather than ignored.
    if (parsed.error != QCborError::NoError)
        reason = QStringLiteral("bad CBOR: ") + parsed.errorString();
    else if (parsed.offset != Cbor.size())
        reason = QStringLiteral("bytes after the message");
    else if (!value.isMap())
        reason = QStringLiteral("not a map");
    else
        message = FromMap(value.toMap(), Sender, reason);
    // Error is written only on failure, and only when the caller asked for it.
    if (!message && Error)
        *Error = reason;
    return message;
}

void TFrameReader::Feed(const QByteArray& Bytes)
{
    // Bytes arriving after a failure are dropped.
    if (!Failed())
        FBuffer.append(Bytes);
}

std::optional<QByteArray> TFrameReader::Next()
{
    // FStart marks where unread bytes begin, so returning a frame only moves the offset; the
    // buffer is compacted only when no whole frame is left. With two frames buffered, two calls
    // return them and the third finds nothing and removes both.
    const qsizetype available = FBuffer.size() - FStart;
    if (Failed() || available < FrameHeaderBytes) {
        FBuffer.remove(0, FStart);
        FStart = 0;
        return std::nullopt;
    }
    const quint32 length = qFromBigEndian<quint32>(FBuffer.constData() + FStart);
    // A length over the limit is refused from the header alone, before its bytes arrive, and all
    // buffered bytes are discarded.
    if (length > MaxFrameBytes) {
        FError = QStringLiteral("frame of %1 bytes is over the limit").arg(length);
        FBuffer.clear();
        FStart = 0;
        return std::nullopt;
    }
    if (available - FrameHeaderBytes < qsizetype(length)) {
        FBuffer.remove(0, FStart); // the rest of the frame is still on its way
        FStart = 0;
        return std::nullopt;
    }
    const QByteArray frame = FBuffer.mid(FStart + FrameHeaderBytes, length);
    FStart += FrameHeaderBytes + length;
    return frame;
}

} // namespace Wire
