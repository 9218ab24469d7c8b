// corvex's subscription to a coin daemon's chain notifications (ZMTP 3.0,
// NULL security, SUB socket): the daemon's greeting, handshake and message
// frames, read in pieces of the input's choosing. Input: byte 0 is the read
// size (0: one read), byte 1 makes the n-th write fail (0: none), the rest
// is what the daemon sends. The subscriber's own writes must come in their
// order (greeting in two parts, READY, the subscription), at most one each;
// nothing is announced after an error, no message before the subscription,
// and the waiting bytes stay bounded.
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "corvex/node/ZmqSubscription.h"

namespace {

class Transport : public corvex::ZmqSubscription::ITransport
{
public:
    int zmqWrite(const uint8_t *data, size_t size) override
    {
        FUZZ_CHECK(size > 0 && size <= 64, "an unexpected write of " + std::to_string(size) + " bytes");
        sizes.push_back(size);
        if (failAt != 0 && sizes.size() == failAt) {
            return -32;   // as a broken pipe
        }
        (void)data;
        return static_cast<int>(size);
    }

    size_t failAt = 0;
    std::vector<size_t> sizes;
};

} // namespace


extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const size_t chunk = data[0] ? data[0] : size;
    Transport transport;
    transport.failAt = data[1] % 6;

    using Z = corvex::ZmqSubscription;
    Z zmq(&transport);
    std::string error;
    if (!zmq.start(error)) {
        FUZZ_CHECK(!error.empty() && transport.failAt == 1, "a start that failed without a cause");
        return 0;
    }

    bool subscribed = false;
    size_t notifications = 0;
    for (size_t at = 2; at < size; at += chunk) {
        const size_t n = std::min(chunk, size - at);
        const Z::Events events = zmq.read(data + at, n);
        FUZZ_CHECK(!events.notified || subscribed || events.subscribed, "a notification before the subscription");
        FUZZ_CHECK(!(events.subscribed && subscribed), "subscribed twice");
        subscribed = subscribed || events.subscribed;
        notifications += events.notified ? 1 : 0;
        FUZZ_CHECK(zmq.buffered() <= Z::kMaxBuffered || !events.error.empty(),
                   "more bytes wait than the limit without an error");
        if (!events.error.empty()) {
            FUZZ_CHECK(events.error.rfind("ZMQ ", 0) == 0, "an error text without its prefix: " + events.error);
            break;   // the client closes the channel
        }
        FUZZ_CHECK(notifications <= at, "more notifications than bytes");
    }

    // greeting (first part, second part), READY, subscription
    static const size_t kWrites[] = { 11, 53, 27, 26 };
    FUZZ_CHECK(transport.sizes.size() <= 4, "more writes than the handshake has");
    for (size_t i = 0; i < transport.sizes.size(); ++i) {
        FUZZ_CHECK(transport.sizes[i] == kWrites[i], "write " + std::to_string(i) + " out of order");
    }
    FUZZ_CHECK(subscribed == (zmq.state() == Z::STATE_SUBSCRIBED), "the state does not match the events");
    return 0;
}
