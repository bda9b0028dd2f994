#pragma once

#include "platform/automation/Types.h"

#include <QList>
#include <QMutex>
#include <atomic>
#include <cstddef>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

// Reference-counted objects that answer for interfaces by identifier.
//
// Every interface names its identifier (Iid) and the interface it extends
// (TParent), so an object answers for the whole chain of each interface it
// implements. Objects start with no reference; MakeCom gives the first one.

class IUnknown
{
public:
    static constexpr TGuid Iid = IID_IUnknown;

    // On success *Out is the object as the asked interface, with a reference
    // for the caller; otherwise *Out is null.
    virtual TResult QueryInterface(const TGuid& Interface, void** Out) = 0;
    virtual quint32 AddRef() = 0;
    virtual quint32 Release() = 0;

protected:
    ~IUnknown() = default;
};

template <typename T> class TComPtr
{
public:
    TComPtr() = default;
    TComPtr(std::nullptr_t) {}
    // Takes a reference of its own.
    explicit TComPtr(T* Object) : FObject(Object)
    {
        if (FObject)
            FObject->AddRef();
    }
    // Takes over a reference the caller already holds.
    static TComPtr Adopt(T* Object)
    {
        TComPtr result;
        result.FObject = Object;
        return result;
    }
    TComPtr(const TComPtr& Other) : TComPtr(Other.FObject) {}
    TComPtr(TComPtr&& Other) noexcept : FObject(std::exchange(Other.FObject, nullptr)) {}
    template <typename U>
    requires std::is_convertible_v<U*, T*> TComPtr(const TComPtr<U>& Other)
        : TComPtr(static_cast<T*>(Other.Get()))
    {
    }
    TComPtr& operator=(TComPtr Other) noexcept
    {
        std::swap(FObject, Other.FObject);
        return *this;
    }
    ~TComPtr() { Reset(); }

    T* Get() const { return FObject; }
    T* operator->() const { return FObject; }
    explicit operator bool() const { return FObject != nullptr; }
    void Reset()
    {
        if (T* object = std::exchange(FObject, nullptr))
            object->Release();
    }
    // Hands the reference to the caller.
    T* Detach() { return std::exchange(FObject, nullptr); }

    // The same object as another interface; null when it does not answer for it.
    template <typename U> TComPtr<U> As() const { return As<U>(U::Iid); }
    // The same, asked by an identifier whose interface is reached as U (an
    // event interface reached through IDispatch, say).
    template <typename U> TComPtr<U> As(const TGuid& Interface) const
    {
        void* found = nullptr;
        if (!FObject || Failed(FObject->QueryInterface(Interface, &found)))
            return {};
        return TComPtr<U>::Adopt(static_cast<U*>(found));
    }

    friend bool operator==(const TComPtr& A, const TComPtr& B) { return A.FObject == B.FObject; }

private:
    T* FObject = nullptr;
};

class TExternalHolder;

// What an object shares with those who refer to it without keeping it alive
// (weak references, the running object table) and with its stub, the record
// of what remote callers hold of it (see External.h). It outlives the object.
struct TObjectBlock
{
    std::atomic<quint32> Refs{0};
    // The object's identity; valid while Refs is above zero.
    IUnknown* Identity = nullptr;

    // A reference for the caller, only while the object lives.
    bool TryAddRef();

    QMutex StubMutex;
    quint32 ExternalLocks = 0;
    bool StubHoldsReference = false;
    bool Disconnected = false;
    QList<TExternalHolder*> Holders;
};

// The count and the block behind every object of this layer.
class TRefCounted
{
public:
    TRefCounted(const TRefCounted&) = delete;
    TRefCounted& operator=(const TRefCounted&) = delete;

    const std::shared_ptr<TObjectBlock>& Block() const { return FBlock; }

protected:
    TRefCounted() : FBlock(std::make_shared<TObjectBlock>()) {}
    virtual ~TRefCounted();

    quint32 AddRefCount() { return FBlock->Refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    quint32 ReleaseCount()
    {
        const quint32 left = FBlock->Refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::shared_ptr<TObjectBlock> FBlock;
};

// The block of an object of this layer; null for any other object.
std::shared_ptr<TObjectBlock> BlockOf(IUnknown* Object);

// An object implementing TInterfaces (each with its chain of parents).
// Override FindInterface to answer for more identifiers, passing the rest on
// to the base.
template <typename... TInterfaces> class TComObject : public TRefCounted, public TInterfaces...
{
    using TFirst = std::tuple_element_t<0, std::tuple<TInterfaces...>>;

public:
    TResult QueryInterface(const TGuid& Interface, void** Out) override
    {
        if (!Out)
            return E_POINTER;
        *Out = FindInterface(Interface);
        if (!*Out)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    quint32 AddRef() override { return AddRefCount(); }
    quint32 Release() override { return ReleaseCount(); }

    IUnknown* Identity() { return static_cast<TFirst*>(this); }

protected:
    TComObject() { Block()->Identity = Identity(); }

    virtual void* FindInterface(const TGuid& Interface)
    {
        if (Interface == IID_IUnknown)
            return Identity();
        void* found = nullptr;
        ((found = found ? found : AsInterface<TInterfaces>(this, Interface)), ...);
        return found;
    }

private:
    template <typename TInterface>
    static void* AsInterface(TInterface* Object, const TGuid& Interface)
    {
        if (Interface == TInterface::Iid)
            return Object;
        if constexpr (std::is_same_v<TInterface, IUnknown>)
            return nullptr;
        else
            return AsInterface<typename TInterface::TParent>(Object, Interface);
    }
};

template <typename T, typename... TArgs> TComPtr<T> MakeCom(TArgs&&... Args)
{
    return TComPtr<T>(new T(std::forward<TArgs>(Args)...));
}

// Refers to an object without keeping it alive; Lock never hands out a dead
// object. Only objects of this layer can be referred to weakly.
class TWeakRef
{
public:
    TWeakRef() = default;
    explicit TWeakRef(IUnknown* Object) : FBlock(BlockOf(Object)) {}

    TComPtr<IUnknown> Lock() const;

private:
    std::shared_ptr<TObjectBlock> FBlock;
};
