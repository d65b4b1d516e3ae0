#pragma once

// One owner for one GObject reference. The named constructors say how the reference
// comes in: `take` adopts a reference the caller already owns (the result of most
// *_new calls), `ref` adds one, `ref_sink` sinks a floating one.

#include <glib-object.h>
#include <utility>

namespace vm {

template <typename T> class GObjectPtr {
  public:
    GObjectPtr() = default;
    GObjectPtr(std::nullptr_t) {}
    ~GObjectPtr() { reset(); }

    static GObjectPtr take(T* object) { return GObjectPtr(object); }
    static GObjectPtr ref(T* object)
    {
        return GObjectPtr(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
    }
    static GObjectPtr ref_sink(T* object)
    {
        return GObjectPtr(object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr);
    }

    GObjectPtr(const GObjectPtr& other) : m_object(other.m_object)
    {
        if (m_object)
            g_object_ref(m_object);
    }
    GObjectPtr(GObjectPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

    // Gives the reference away to the caller.
    T* release() { return std::exchange(m_object, nullptr); }

    void reset()
    {
        if (auto* object = std::exchange(m_object, nullptr))
            g_object_unref(object);
    }

  private:
    explicit GObjectPtr(T* object) : m_object(object) {}

    T* m_object = nullptr;
};

} // namespace vm
