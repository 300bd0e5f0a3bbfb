#pragma once

#include <QAtomicPointer>
#include <QMutex>

namespace Orvane::Library::Controllers
{

// The one object of type T in the process, made on first use and kept until the process ends (no
// parent unless `create` gives one, never destroyed here). Callers after the first find it without
// taking the lock; the first callers racing each other make exactly one.
//
// Call it only from T's own instance() in T's .cpp, so the pointer and the lock live in T's library.
template <typename T> class ProcessSingleton final
{
public:
    ProcessSingleton() = delete;

    // `create` returns the new object; `started` (if given) then runs with it, still under the lock
    // and after the object is visible, so work it starts may already call T::instance().
    template <typename Create> static T* instance(Create&& create)
    {
        return instance(create, [](T*) {});
    }

    template <typename Create, typename Started> static T* instance(Create&& create, Started&& started)
    {
        T* existing = s_instance.loadAcquire();
        if (existing)
            return existing;
        QMutexLocker lock(&s_mutex);
        existing = s_instance.loadAcquire();
        if (!existing) {
            existing = create();
            s_instance.storeRelease(existing);
            started(existing);
        }
        return existing;
    }

private:
    static inline QAtomicPointer<T> s_instance;
    static inline QMutex s_mutex;
};

} // namespace Orvane::Library::Controllers
