/*
 * Finds members of a described interface by id or by name and checks a call's arguments against a
 * member's parameters; DescriptionOf gets the description from any object that derives from
 * TDescribed.
 */
#include "platform/automation/Dispatch.h"

#include <algorithm>

// Linear search returning the first match; the pointer points into Members and is valid only while
// the interface lives.
const TDispMember* TDispInterface::Find(TDispId Id) const
{
    const auto found = std::find_if(Members.cbegin(), Members.cend(),
                                    [Id](const TDispMember& Member) { return Member.Id == Id; });
    return found == Members.cend() ? nullptr : &*found;
}

const TDispMember* TDispInterface::Find(QStringView MemberName) const
{
    const auto found =
        std::find_if(Members.cbegin(), Members.cend(),
                     [MemberName](const TDispMember& Member) { return Member.Name == MemberName; });
    return found == Members.cend() ? nullptr : &*found;
}

// Count is checked before types, and types must match exactly in order: SetCall2 given eleven
// arguments whose last is Int32 rather than Bool gives DISP_E_TYPEMISMATCH.
TResult CheckArguments(const TDispMember& Member, const QList<TVariant>& Args)
{
    if (Args.size() != Member.Params.size())
        return DISP_E_BADPARAMCOUNT;
    for (qsizetype i = 0; i < Args.size(); ++i) {
        if (Args[i].Type() != Member.Params[i].Type)
            return DISP_E_TYPEMISMATCH;
    }
    return S_OK;
}

const TDispInterface* DescriptionOf(IUnknown* Object)
{
    const auto* described = dynamic_cast<const TDescribed*>(Object);
    return described ? &described->Described() : nullptr;
}
