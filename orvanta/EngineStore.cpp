/*
 * Keeps one engine client's data between runs: its named settings, the flags block, the history
 * block and the skin name, all in a single JSON file under the config folder in a subfolder
 * derived from the registry branch. The constructor starts every member from its preset and then
 * overlays whatever the file holds that has the right shape. Each setter goes through Change,
 * which swaps the new value in, rewrites the whole file with Save and puts the old value back when
 * saving fails. Settings are tagged JSON objects that ToJson and FromJson turn to and from
 * KrVariant. FWritable, set while loading, makes every later change report failure.
 */
#include "EngineStore.h"

#include "platform/JsonFile.h"
#include "platform/Paths.h"

#include <QDir>
#include <QJsonArray>
#include <QtEndian>
#include <utility>

namespace {

const QString SettingsField = QStringLiteral("settings");
const QString FlagsField = QStringLiteral("flags");
const QString HistoryField = QStringLiteral("history");
const QString SkinField = QStringLiteral("skin");

// Total bytes of the history block: KR_HISTORY_ENTRIES fixed-size slots laid end to end.
// SetHistory accepts only this exact size, and the constructor zero-fills FHistory to it.
constexpr qsizetype HistorySize = qsizetype(KR_HISTORY_ENTRIES) * KR_HISTORY_ENTRY_SIZE;

// The flags block of a first run: natural colours, both volumes at half, 15
// frames per second; everything else off.
QByteArray FirstRunFlags()
{
    // Exactly KR_FLAGS_BLOCK_SIZE bytes, so it matches the size that the constructor and SetFlags
    // insist on. Each set writes a 32-bit little-endian value at a byte offset, so every offset
    // needs four bytes of room inside the block.
    QByteArray block(KR_FLAGS_BLOCK_SIZE, '\0');
    const auto set = [&block](int Offset, qint32 Value) {
        qToLittleEndian<qint32>(Value, block.data() + Offset);
    };
    set(40, 100);   // saturation
    set(44, 32768); // playback volume
    set(48, 32768); // microphone volume
    set(76, 15);    // frame rate
    return block;
}

// Texts of the engine are kept byte for byte: each byte as one character.
QString Bytes(const QByteArray& Text)
{
    // fromLatin1 maps byte 0–255 to code point 0–255, and toLatin1 in the constructor maps them
    // back, so any byte survives the trip through the file.
    return QString::fromLatin1(Text);
}
const QString TypeField = QStringLiteral("type");
const QString ValueField = QStringLiteral("value");

// Folder parts of a registry branch; "." and ".." cannot climb out.
QString BranchFolder(const QString& RegString)
{
    // Examples: "Maker\Product" gives "Maker/Product"; "a\..\b" drops ".." and gives "a/b"; a
    // slash inside a part becomes "_", so it cannot add a folder level. An empty branch, or one
    // made only of separators and dots, gives "default".
    QStringList parts;
    for (const QString& part : RegString.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        QString clean = part;
        clean.replace(QLatin1Char('/'), QLatin1Char('_'));
        if (clean != QLatin1String(".") && clean != QLatin1String(".."))
            parts << clean;
    }
    return parts.isEmpty() ? QStringLiteral("default") : parts.join(QLatin1Char('/'));
}

QJsonValue ToJson(const KrVariant& Value)
{
    // Each variant becomes an object with "type" and, except for empty, "value". FromJson reads
    // the same tag words, so the two functions must change together. Any type not listed here is
    // saved as "empty".
    switch (Value.Type) {
    case KrVtInteger:
        return QJsonObject{{TypeField, "integer"}, {ValueField, qint64(Value.Value.Integer)}};
    case KrVtUnsigned: // stored as text: JSON numbers cannot hold every 64-bit value
        return QJsonObject{{TypeField, "unsigned"},
                           {ValueField, QString::number(Value.Value.Unsigned)}};
    case KrVtByte:
        return QJsonObject{{TypeField, "byte"}, {ValueField, int(Value.Value.Byte)}};
    case KrVtBoolean:
        return QJsonObject{{TypeField, "boolean"}, {ValueField, Value.Value.Boolean != 0}};
    case KrVtString:
        return QJsonObject{
            {TypeField, "string"},
            {ValueField, QString::fromLatin1(Value.Value.String ? Value.Value.String : "")}};
    case KrVtArray: {
        QJsonArray elements;
        // Elements convert recursively. Array must hold Count elements.
        for (int32_t i = 0; i < Value.Count; ++i)
            elements.append(ToJson(Value.Value.Array[i]));
        return QJsonObject{{TypeField, "array"}, {ValueField, elements}};
    }
    default:
        return QJsonObject{{TypeField, "empty"}};
    }
}

// Builds into a local variant and touches *Value only after the whole value, including every
// nested element, converted. On any failure *Value keeps its old contents. On success the old
// contents are cleared, then result is copied in by assignment, and it owns the string or array it
// carries.
bool FromJson(const QJsonValue& Json, KrVariant* Value)
{
    const QJsonObject object = Json.toObject();
    const QString type = object.value(TypeField).toString();
    const QJsonValue value = object.value(ValueField);
    KrVariant result;
    KrVariantInit(&result);
    if (type == QLatin1String("integer")) {
        result.Type = KrVtInteger;
        result.Value.Integer = value.toInteger();
    } else if (type == QLatin1String("unsigned")) {
        result.Type = KrVtUnsigned;
        // toULongLong gives 0 for text that is not a number.
        result.Value.Unsigned = value.toString().toULongLong();
    } else if (type == QLatin1String("byte")) {
        result.Type = KrVtByte;
        // The cast keeps the low eight bits: 300 becomes 44.
        result.Value.Byte = static_cast<uint8_t>(value.toInt());
    } else if (type == QLatin1String("boolean")) {
        result.Type = KrVtBoolean;
        result.Value.Boolean = value.toBool() ? 1 : 0;
    } else if (type == QLatin1String("string")) {
        // Turns the text back into bytes, the reverse of ToJson's fromLatin1.
        if (KrVariantSetString(&result, value.toString().toLatin1().constData()) != 0)
            return false;
    } else if (type == QLatin1String("array")) {
        const QJsonArray elements = value.toArray();
        if (KrVariantSetArray(&result, elements.size()) != 0)
            return false;
        for (int i = 0; i < elements.size(); ++i)
            if (!FromJson(elements.at(i), &result.Value.Array[i])) {
                // Frees the partly built array, including the elements already filled.
                KrVariantClear(&result);
                return false;
            }
    } else if (type != QLatin1String("empty")) {
        // An unknown tag fails. "empty" falls through and keeps the initialised result.
        return false;
    }
    KrVariantClear(Value);
    *Value = result;
    return true;
}

} // namespace

// The file path for RegString "Maker\Product" is ConfigDir/engine/Maker/Product/settings.json.
// Flags and history start from the presets before the file is read, so missing or malformed fields
// leave the presets in place.
TEngineStore::TEngineStore(const QString& RegString)
    : FFileName(
          QDir(TPaths::ConfigDir())
              .filePath(QStringLiteral("engine/%1/settings.json").arg(BranchFolder(RegString)))),
      FFlags(FirstRunFlags()), FHistory(HistorySize, '\0')
{
    // LoadOwned also sets FWritable.
    const QJsonObject stored =
        TJsonFile::LoadOwned(FFileName, QStringLiteral("the engine's settings"), FWritable);
    FSettings = stored.value(SettingsField).toObject();

    const QByteArray flags = QByteArray::fromBase64(stored.value(FlagsField).toString().toLatin1());
    // Flags are stored as base64. A missing or undecodable value, or one of the wrong length,
    // keeps the first-run block.
    if (flags.size() == KR_FLAGS_BLOCK_SIZE)
        FFlags = flags;

    const QJsonArray history = stored.value(HistoryField).toArray();
    // At most KR_HISTORY_ENTRIES entries are read. Extra ones are ignored, and if there are fewer,
    // the remaining slots stay zero.
    for (qsizetype i = 0; i < qMin<qsizetype>(history.size(), KR_HISTORY_ENTRIES); ++i) {
        // Cut to one byte less than a slot, so every slot keeps at least one trailing zero. Save's
        // qstrnlen relies on that zero to find the end of the text.
        const QByteArray entry =
            history.at(i).toString().toLatin1().left(KR_HISTORY_ENTRY_SIZE - 1);
        // Replacing a run with one of the same length overwrites in place, so FHistory stays
        // HistorySize bytes long.
        FHistory.replace(i * KR_HISTORY_ENTRY_SIZE, entry.size(), entry);
    }
    FSkinName = stored.value(SkinField).toString().toLatin1();
}

bool TEngineStore::ReadSetting(const QString& Name, KrVariant* Value) const
{
    // StoredKey picks the key that Name maps to in FSettings. When that key is absent, FromJson is
    // never called and Value is left as it was.
    const QString stored = TJsonFile::StoredKey(FSettings, Name);
    return FSettings.contains(stored) && FromJson(FSettings.value(stored), Value);
}

bool TEngineStore::WriteSetting(const QString& Name, const KrVariant& Value)
{
    if (Name.isEmpty())
        return false;
    // The insert goes into a copy, so FSettings changes only through Change, which can restore the
    // previous object when the save fails.
    QJsonObject settings = FSettings;
    settings.insert(TJsonFile::StoredKey(FSettings, Name), ToJson(Value));
    return Change(FSettings, std::move(settings));
}

bool TEngineStore::SetFlags(const QByteArray& Block)
{
    // A block of the wrong size is refused before anything changes.
    if (Block.size() != KR_FLAGS_BLOCK_SIZE)
        return false;
    return Change(FFlags, Block);
}

bool TEngineStore::SetHistory(const QByteArray& Block)
{
    if (Block.size() != HistorySize)
        return false;
    return Change(FHistory, Block);
}

bool TEngineStore::SetSkinName(const QByteArray& Name)
{
    // No length limit is applied here; KrSetSkinName bounds the name first.
    return Change(FSkinName, Name);
}

template <typename TField> bool TEngineStore::Change(TField& Field, TField Value)
{
    // The new value goes in before saving because Save writes the members. When the store is not
    // writable, the value stays in memory but the call still reports false.
    TField previous = std::exchange(Field, std::move(Value));
    if (!FWritable)
        return false;
    if (Save())
        return true;
    // Also a change the file could not take (too large to read back): keeping
    // it would make every later change fail as well.
    Field = std::move(previous);
    return false;
}

bool TEngineStore::Save() const
{
    // History entries as texts up to their first zero; the empty tail is left out.
    QJsonArray history;
    // Ends as one past the last non-empty slot. For slots "a", "", "b" and then empty slots, used
    // is 3. Trailing empties are dropped, but the empty slot in the middle is kept, so the entries
    // keep their positions when read back.
    qsizetype used = 0;
    for (int i = 0; i < KR_HISTORY_ENTRIES; ++i) {
        const char* entry = FHistory.constData() + i * KR_HISTORY_ENTRY_SIZE;
        // Stops at the first zero, or after one byte less than a slot.
        const QByteArray text(entry, qstrnlen(entry, KR_HISTORY_ENTRY_SIZE - 1));
        history.append(Bytes(text));
        if (!text.isEmpty())
            used = i + 1;
    }
    while (history.size() > used)
        history.removeLast();
    // Every save rewrites the whole file with all four fields.
    return TJsonFile::Save(FFileName,
                           QJsonObject{{SettingsField, FSettings},
                                       {FlagsField, QString::fromLatin1(FFlags.toBase64())},
                                       {HistoryField, history},
                                       {SkinField, Bytes(FSkinName)}});
}
