#pragma once
#include <memory>

#include "platform/loop/Verify.h"

namespace Tovrel::Senvale::Platform {

// A reference to a scene object or a component that knows when it is gone. Get() gives nullptr once the
// target has been destroyed or its memory has gone, so a holder that may outlive its target never reads
// freed memory. Main thread only, like the scene.
template <class T> class Handle {
public:
    Handle() = default;
    Handle(T* target) : target_(target) {
        if (target)
            lifetime_ = target->Lifetime();
    }

    T* Get() const { return target_ && !lifetime_.expired() && !target_->IsDestroyed() ? target_ : nullptr; }
    explicit operator bool() const { return Get() != nullptr; }
    T* operator->() const {
        T* target = Get();
        SENVALE_VERIFY(target);
        return target;
    }
    T& operator*() const { return *operator->(); }

private:
    T* target_ = nullptr;
    std::weak_ptr<const void> lifetime_;
};

} // namespace Tovrel::Senvale::Platform
