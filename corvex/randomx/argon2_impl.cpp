/*
 * Runs argon2_impl_name exactly once per process through a once-flag and keeps the returned name
 * for implName to hand out later.
 */
#include "corvex/randomx/argon2_impl.h"

#include "corvex/randomx/argon2.h"

#include <mutex>

namespace argon2 {

namespace {
std::once_flag selectOnce;
corvex::String selectedName;
} // namespace

bool selectImpl()
{
    bool first = false;
    // call_once runs the lambda only for the first caller, so only that call sees first set to
    // true, even when several threads race here.
    std::call_once(selectOnce, [&first] {
        selectedName = argon2_impl_name();
        first        = true;
    });
    return first;
}

const corvex::String &implName() { return selectedName; }

} // namespace argon2
