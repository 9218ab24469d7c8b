/*
 * Wraps a libuv async handle on the default loop. send() signals it from any thread, and the loop
 * thread then calls the listener's onWakeup when one was given, otherwise the stored callback. The
 * private record is the handle's data, so the capture-less lambda finds its owner through h->data.
 */
#include "corvex/runtime/UvWakeup.h"

#include "corvex/runtime/Handle.h"
#include "corvex/runtime/IWakeupListener.h"

#include <uv.h>

namespace corvex {

struct UvWakeup::Private
{
    std::function<void()> callback;
    IWakeupListener *listener = nullptr;
    uv_async_t *handle        = nullptr;

    void open()
    {
        handle       = new uv_async_t;
        handle->data = this;
        // The lambda captures nothing, so it converts to the plain function pointer that
        // uv_async_init takes.
        uv_async_init(uv_default_loop(), handle, [](uv_async_t *h) {
            auto *self = static_cast<Private *>(h->data);
            // A listener takes precedence. Otherwise the callback runs, which the callback
            // constructor requires to be non-empty.
            if (self->listener) {
                self->listener->onWakeup();
            }
            else {
                self->callback();
            }
        });
    }
};

UvWakeup::UvWakeup(std::function<void()> &&callback) :
    d(new Private)
{
    d->callback = std::move(callback);
    d->open();
}

UvWakeup::UvWakeup(IWakeupListener *listener) :
    d(new Private)
{
    d->listener = listener;
    d->open();
}

UvWakeup::~UvWakeup()
{
    Handle::deleteLater(d->handle);
    delete d;
}

void UvWakeup::send()
{
    uv_async_send(d->handle);
}

} // namespace corvex
