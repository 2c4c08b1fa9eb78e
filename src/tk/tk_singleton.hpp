#pragma once
// One process-wide instance per class T. The first T constructed registers
// itself; a second one constructed while the first lives is not registered.

#include <atomic>

#include "tk/tk_exception.hpp"

template <typename T>
class tk_singleton {
  public:
    tk_singleton() {
        tk_singleton* expected = nullptr;
        slot().compare_exchange_strong(expected, this);
    }
    // Clears the registration, but only when this object is the registered one.
    virtual ~tk_singleton() {
        tk_singleton* self = this;
        slot().compare_exchange_strong(self, nullptr);
    }
    tk_singleton(const tk_singleton&) = delete;
    tk_singleton& operator=(const tk_singleton&) = delete;

    // The registered instance; raises the internal error when none exists.
    static T& instance() {
        T* p = try_instance();
        if (!p)
            throw tk_mail_assertion("..\\TK/tk_singl", 64);
        return *p;
    }
    // The same, reporting the second position (used by the trace writers).
    static T& get() {
        T* p = try_instance();
        if (!p)
            throw tk_mail_assertion("..\\TK/tk_singl", 71);
        return *p;
    }
    // The registered instance or null; never raises.
    static T* try_instance() noexcept { return static_cast<T*>(slot().load()); }
    static bool exists() noexcept { return slot().load() != nullptr; }

  private:
    // The base is registered, not T: T is not yet constructed when this
    // constructor runs.
    static std::atomic<tk_singleton*>& slot() {
        static std::atomic<tk_singleton*> registered{nullptr};
        return registered;
    }
};
