#pragma once

#include <uv.h>

namespace corvex {

// Releases an event-loop handle: starts closing it and frees its memory
// (allocated with new T) in the close callback, once the loop is done with
// it. Null handles and handles already closing are left alone. The caller
// must not touch the handle afterwards.
class Handle
{
public:
    template<typename T>
    static void deleteLater(T *handle)
    {
        auto *h = reinterpret_cast<uv_handle_t *>(handle);
        if (!h || uv_is_closing(h)) {
            return;
        }
        uv_close(h, [](uv_handle_t *closed) { delete reinterpret_cast<T *>(closed); });
    }
};

} // namespace corvex
