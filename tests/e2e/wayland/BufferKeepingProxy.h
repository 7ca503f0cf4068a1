// A Wayland proxy between one client and a compositor that drops every wl_buffer.release on
// its way to the client: a compositor that keeps the client's buffers for ever, as a slow or
// hostile one may. Everything else passes unchanged, descriptors included.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace e2e {

class TBufferKeepingProxy {
public:
    // Listens on `listenPath` and, for each client that connects (one at a time), connects to
    // `compositorPath`.
    // Throws std::runtime_error when it cannot listen.
    TBufferKeepingProxy(const std::string& listenPath, const std::string& compositorPath);
    ~TBufferKeepingProxy();  // stops and joins its thread, closes everything
    TBufferKeepingProxy(const TBufferKeepingProxy&) = delete;
    TBufferKeepingProxy& operator=(const TBufferKeepingProxy&) = delete;

    // How many releases it has kept from the client so far.
    int Dropped() const { return dropped_; }

private:
    void Run();
    // Passes one client's connection on until either side closes it or the proxy stops.
    void Serve(int client, int server);

    std::string compositorPath_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::atomic<int> dropped_{0};
    std::thread thread_;
};

}  // namespace e2e
