/*
 * Builds a variant from one typed value and reads it back; a reader asking for a type other than
 * the one held gets that type's default.
 */
#include "platform/automation/Variant.h"

namespace {

// Copies the alternative of type T, or gives a default T when another type is held: Int() on a
// text value gives 0.
template <typename T, typename TVariantValue> T Held(const TVariantValue& Value)
{
    const T* held = std::get_if<T>(&Value);
    return held ? *held : T();
}

} // namespace

TVariant TVariant::FromInt(qint32 Value)
{
    TVariant result;
    result.FValue = Value;
    return result;
}

TVariant TVariant::FromBool(bool Value)
{
    TVariant result;
    // Stored as a TBool built from the True or False constants, and read back through BoolValue as
    // its 16-bit Value.
    result.FValue = TBool{Value ? True : False};
    return result;
}

TVariant TVariant::FromText(const QString& Value)
{
    TVariant result;
    result.FValue = Value;
    return result;
}

TVariant TVariant::FromBytes(const QByteArray& Value)
{
    TVariant result;
    result.FValue = Value;
    return result;
}

TVariant TVariant::FromRecord(const QList<qint32>& Fields)
{
    TVariant result;
    result.FValue = Fields;
    return result;
}

TVariant TVariant::FromObject(TComPtr<IUnknown> Object)
{
    TVariant result;
    result.FValue = std::move(Object);
    return result;
}

qint32 TVariant::Int() const
{
    return Held<qint32>(FValue);
}

qint16 TVariant::BoolValue() const
{
    return Held<TBool>(FValue).Value;
}

QString TVariant::Text() const
{
    return Held<QString>(FValue);
}

QByteArray TVariant::Bytes() const
{
    return Held<QByteArray>(FValue);
}

QList<qint32> TVariant::Record() const
{
    return Held<QList<qint32>>(FValue);
}

TComPtr<IUnknown> TVariant::Object() const
{
    return Held<TComPtr<IUnknown>>(FValue);
}

qint32 TVariant::UpperBound() const
{
    // The last index of Bytes(): 4 bytes give 3, while no bytes or a value that is not bytes give
    // -1.
    return static_cast<qint32>(Bytes().size()) - 1;
}
