#pragma once

#include "platform/automation/Unknown.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <variant>

enum class TVarType
{
    Empty,
    Int32,
    Bool,
    Text,
    Bytes,
    IntRecord,
    Object,
};

// The automation variant: one value of the kinds the interfaces carry, with
// value semantics (an object reference is counted like any other holder).
class TVariant
{
public:
    // The automation Boolean: true is all bits set.
    static constexpr qint16 True = -1;
    static constexpr qint16 False = 0;

    TVariant() = default;
    static TVariant FromInt(qint32 Value);
    static TVariant FromBool(bool Value);
    static TVariant FromText(const QString& Value);
    // A one-dimensional array of bytes with lower bound 0.
    static TVariant FromBytes(const QByteArray& Value);
    static TVariant FromRecord(const QList<qint32>& Fields);
    static TVariant FromObject(TComPtr<IUnknown> Object);

    TVarType Type() const { return static_cast<TVarType>(FValue.index()); }
    bool IsEmpty() const { return Type() == TVarType::Empty; }

    // Each getter gives the held value, or an empty one of its kind when the
    // variant holds another kind.
    qint32 Int() const;
    qint16 BoolValue() const;
    bool Bool() const { return BoolValue() != False; }
    QString Text() const;
    QByteArray Bytes() const;
    QList<qint32> Record() const;
    TComPtr<IUnknown> Object() const;

    // The array's bounds: 0 and size - 1, so an empty array has 0 and -1.
    qint32 LowerBound() const { return 0; }
    qint32 UpperBound() const;

    friend bool operator==(const TVariant& A, const TVariant& B) = default;

private:
    struct TBool
    {
        qint16 Value = False;
        friend bool operator==(const TBool&, const TBool&) = default;
    };

    std::variant<std::monostate, qint32, TBool, QString, QByteArray, QList<qint32>,
                 TComPtr<IUnknown>>
        FValue;
};
