#pragma once

#include "platform/automation/Variant.h"

#include <QList>
#include <QString>
#include <QStringView>

// Late-bound calls by dispatch id with variant arguments, in the order the
// member declares its parameters.
class IDispatch : public IUnknown
{
public:
    using TParent = IUnknown;
    static constexpr TGuid Iid = IID_IDispatch;

    virtual TResult Invoke(TDispId Member, const QList<TVariant>& Args, TVariant* Result) = 0;

protected:
    ~IDispatch() = default;
};

enum class TMemberKind
{
    Method,
    PropertyGet,
};

struct TDispParam
{
    QString Name;
    TVarType Type;
};

struct TDispMember
{
    TDispId Id;
    QString Name;
    TMemberKind Kind;
    QList<TDispParam> Params;
    // Empty for a member that gives nothing back.
    TVarType Returns = TVarType::Empty;
};

// A described interface: what callers in other processes see of it, and what
// every call is checked against before the member runs.
struct TDispInterface
{
    TGuid Iid;
    QString Name;
    QList<TDispMember> Members;

    const TDispMember* Find(TDispId Id) const;
    const TDispMember* Find(QStringView MemberName) const;
};

// S_OK when Args fit the member's parameters; DISP_E_BADPARAMCOUNT or
// DISP_E_TYPEMISMATCH otherwise.
TResult CheckArguments(const TDispMember& Member, const QList<TVariant>& Args);

// What every described object shares, so a caller holding only an interface
// pointer (the bus bridge) can find the description.
class TDescribed
{
public:
    const TDispInterface& Described() const { return FDescribed; }

protected:
    explicit TDescribed(const TDispInterface& Described) : FDescribed(Described) {}
    virtual ~TDescribed() = default;

private:
    const TDispInterface& FDescribed;
};

// The description of an object's dispatch interface; null when the object
// does not describe its members.
const TDispInterface* DescriptionOf(IUnknown* Object);

// An object whose dispatch interface is described once: Invoke finds the
// member and checks the arguments, then Dispatch runs it. The description is
// the class's own static table and outlives every object.
template <typename... TInterfaces>
class TDispatchObject : public TComObject<TInterfaces...>, public TDescribed
{
public:
    TResult Invoke(TDispId Id, const QList<TVariant>& Args, TVariant* Result) final
    {
        const TDispMember* member = Described().Find(Id);
        if (!member)
            return DISP_E_MEMBERNOTFOUND;
        if (const TResult checked = CheckArguments(*member, Args); Failed(checked))
            return checked;
        TVariant ignored;
        return Dispatch(*member, Args, Result ? Result : &ignored);
    }

protected:
    explicit TDispatchObject(const TDispInterface& Described) : TDescribed(Described) {}

    // Runs a member whose arguments have been checked.
    virtual TResult Dispatch(const TDispMember& Member, const QList<TVariant>& Args,
                             TVariant* Result) = 0;
};
