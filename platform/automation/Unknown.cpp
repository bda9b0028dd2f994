/*
 * Gives counted objects a shared block whose count can be raised only while it is nonzero, so weak
 * references and lookups never revive a dying object.
 */
#include "platform/automation/Unknown.h"

#include "platform/automation/External.h"

bool TObjectBlock::TryAddRef()
{
    quint32 refs = Refs.load(std::memory_order_relaxed);
    // A failed exchange reloads refs, so the loop retries with the current count and gives up once
    // it is zero.
    while (refs != 0) {
        if (Refs.compare_exchange_weak(refs, refs + 1, std::memory_order_acquire,
                                       std::memory_order_relaxed))
            return true;
    }
    return false;
}

std::shared_ptr<TObjectBlock> BlockOf(IUnknown* Object)
{
    const auto* counted = dynamic_cast<const TRefCounted*>(Object);
    return counted ? counted->Block() : nullptr;
}

TComPtr<IUnknown> TWeakRef::Lock() const
{
    if (!FBlock || !FBlock->TryAddRef())
        return {};
    return TComPtr<IUnknown>::Adopt(FBlock->Identity);
}

TRefCounted::~TRefCounted()
{
    ForgetExternalHolders(*FBlock);
}
