// The directory search condition: a parsed condition written the way the
// client writes it parses to the same condition, and its LIKE pattern escapes
// every wildcard of the text.
#include "FuzzSupport.h"
#include "service/SearchCondition.h"

#include <QStringDecoder>
#include <algorithm>
#include <cstdint>
#include <optional>

namespace {

QLatin1StringView FieldName(TSearchField Field)
{
    switch (Field) {
    case TSearchField::FirstName:
        return QLatin1StringView("p.first_name");
    case TSearchField::LastName:
        return QLatin1StringView("p.last_name");
    case TSearchField::Email:
        break;
    }
    return QLatin1StringView("p.email");
}

// The condition as the directory search window sends it: "[", "%" and "_"
// bracketed, quotes doubled, then the prefix wildcard.
QByteArray Printed(TSearchField Field, const QString& Prefix)
{
    QString literal;
    for (const QChar c : Prefix) {
        if (c == u'[' || c == u'%' || c == u'_')
            literal += u'[' + QString(c) + u']';
        else if (c == u'\'')
            literal += QStringLiteral("''");
        else
            literal += c;
    }
    return (FieldName(Field) + QLatin1String(" LIKE N'") + literal + QLatin1String("%'")).toUtf8();
}

// The literal a LIKE pattern with '\' as its escape matches as a prefix;
// nullopt unless its only wildcard is the final '%'.
std::optional<QString> PrefixOfPattern(const QString& Pattern)
{
    if (!Pattern.endsWith(u'%'))
        return std::nullopt;
    QString literal;
    for (qsizetype i = 0; i + 1 < Pattern.size(); ++i) {
        QChar c = Pattern[i];
        if (c == u'%' || c == u'_')
            return std::nullopt;
        if (c == u'\\') {
            if (++i + 1 >= Pattern.size())
                return std::nullopt;
            c = Pattern[i];
        }
        literal += c;
    }
    return literal;
}

bool HasControl(const QString& Text)
{
    return std::any_of(Text.cbegin(), Text.cend(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

void CheckParsed(const TSearchCondition& Condition)
{
    FUZZ_REQUIRE(!HasControl(Condition.Prefix));
    FUZZ_REQUIRE(PrefixOfPattern(LikePattern(Condition)) == Condition.Prefix);
    const std::optional<TSearchCondition> again =
        ParseSearchCondition(Printed(Condition.Field, Condition.Prefix));
    FUZZ_REQUIRE(again);
    FUZZ_REQUIRE(again->Field == Condition.Field);
    FUZZ_REQUIRE(again->Prefix == Condition.Prefix);
}

// Any text the user types is found as typed, or refused when it has a control
// character; never read as something else.
void CheckTypedText(const QByteArray& Bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(Bytes);
    if (decoder.hasError())
        return;
    for (const TSearchField field :
         {TSearchField::FirstName, TSearchField::LastName, TSearchField::Email}) {
        const std::optional<TSearchCondition> parsed = ParseSearchCondition(Printed(field, text));
        FUZZ_REQUIRE(bool(parsed) != HasControl(text));
        if (parsed) {
            FUZZ_REQUIRE(parsed->Field == field);
            FUZZ_REQUIRE(parsed->Prefix == text);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const QByteArray input =
        QByteArray::fromRawData(reinterpret_cast<const char*>(Data), qsizetype(Size));
    QString error;
    if (const std::optional<TSearchCondition> condition = ParseSearchCondition(input, &error))
        CheckParsed(*condition);
    else
        FUZZ_REQUIRE(!error.isEmpty());
    CheckTypedText(input);
    return 0;
}
