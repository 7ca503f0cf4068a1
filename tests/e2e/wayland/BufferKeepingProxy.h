// A Wayland proxy between one client and a compositor that drops every wl_buffer.release on
// its way to the client: a compositor that keeps the client's buffers for ever, as a slow or
// hostile one may. When told, it also gives every xdg_toplevel.configure a size of its own, as a
// compositor that asks for any size may, and tells the client of a mouse unplugged and plugged
// in again (the seat's capabilities) or of its outputs unplugged and back (the registry's globals).
// Everything else passes unchanged, descriptors included.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {

class TBufferKeepingProxy {
public:
    // Listens on `listenPath` and, for each client that connects (one at a time), connects to
    // `compositorPath`.
    // Throws std::runtime_error when it cannot listen.
    // With `keepBuffers` false the releases pass too.
    TBufferKeepingProxy(const std::string& listenPath, const std::string& compositorPath, bool keepBuffers = true);
    ~TBufferKeepingProxy();  // stops and joins its thread, closes everything
    TBufferKeepingProxy(const TBufferKeepingProxy&) = delete;
    TBufferKeepingProxy& operator=(const TBufferKeepingProxy&) = delete;

    // How many releases it has kept from the client so far.
    int Dropped() const { return dropped_; }
    // From now on, the size each xdg_toplevel.configure says (nullopt: the compositor's own).
    void SetConfigureSize(std::optional<std::pair<std::int32_t, std::int32_t>> size);
    // How many configures it has given its own size so far.
    int Rewritten() const { return rewritten_; }

    // Sends the client, as the compositor would: wl_seat.capabilities with `capabilities` for
    // each seat it bound; wl_registry.global_remove for each output the compositor announced; the
    // same outputs announced again, under their own names (so a bind of them reaches the real
    // ones).
    void SendSeatCapabilities(std::uint32_t capabilities);
    void SendOutputsRemoved();
    void SendOutputsAdded();
    // How many of those it has sent so far.
    int Sent() const { return sent_; }

private:
    void Run();
    // Passes one client's connection on until either side closes it or the proxy stops.
    void Serve(int client, int server);
    void Queue(int kind, std::uint32_t value);

    std::string compositorPath_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    int wake_[2] = {-1, -1};  // a message to send is queued
    bool keepBuffers_ = true;
    std::atomic<int> dropped_{0};
    std::atomic<int> rewritten_{0};
    // Width and height packed in one word, so that the proxy's thread reads both at once.
    std::atomic<std::uint64_t> configureSize_{0};
    std::atomic<bool> rewriting_{false};
    std::mutex queueLock_;
    std::vector<std::pair<int, std::uint32_t>> queued_;
    std::atomic<int> sent_{0};
    std::thread thread_;
};

}  // namespace e2e
