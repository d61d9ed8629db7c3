#pragma once
#include <functional>
#include <utility>
#include <vector>

namespace Tovrel::Senvale::Platform {

// A multicast event. Add gives an id for Remove; handlers added during Invoke run from the next Invoke on.
template <class... Args> class Event {
public:
    using Handler = std::function<void(Args...)>;
    int Add(Handler h) {
        handlers_.push_back({next_, std::move(h)});
        return next_++;
    }
    void Remove(int id) {
        for (auto& e : handlers_)
            if (e.id == id)
                e.fn = nullptr;
    }
    void Clear() { handlers_.clear(); }
    bool Empty() const {
        for (auto& e : handlers_)
            if (e.fn)
                return false;
        return true;
    }
    void Invoke(Args... args) {
        auto snapshot = handlers_;
        for (auto& e : snapshot)
            if (e.fn)
                e.fn(args...);
        std::erase_if(handlers_, [](const Entry& e) { return !e.fn; });
    }

private:
    struct Entry {
        int id;
        Handler fn;
    };
    std::vector<Entry> handlers_;
    int next_ = 1;
};

} // namespace Tovrel::Senvale::Platform
