/*
 * Relays Wayland traffic between one client at a time and the compositor, on a thread of its own.
 * Run accepts a client, connects to the compositor and hands both sockets to Serve, which cuts
 * each direction into whole messages. The client's requests teach TObjects which ids are buffers,
 * toplevels, seats and registries, and by those ids Serve picks the events to withhold or rewrite.
 * The public methods run on other threads and reach the proxy's thread through atomics, or through
 * a locked queue followed by a byte in the wake pipe. A byte in the stop pipe ends the thread.
 */
#include "BufferKeepingProxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

namespace e2e {
namespace {

constexpr std::size_t kMaxFds = 28;  // libwayland's own limit per message batch

// The path must leave room for a terminating zero, which the zeroed struct supplies, so a path
// exactly as long as sun_path is refused too.
sockaddr_un AddressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long: " + path);
    std::copy(path.begin(), path.end(), address.sun_path);
    return address;
}

// Bytes and descriptors read from one side, not yet passed on.
struct TStream {
    // May end in the middle of a message; the rest is appended by a later Receive.
    std::vector<std::uint8_t> Bytes;
    // Owned here until Send has passed them on and closed them, or Serve closes what is left.
    std::vector<int> Fds;
};

// Reads what is there; false when the side closed or failed.
bool Receive(int fd, TStream& stream) {
    std::uint8_t data[65536];
    char control[CMSG_SPACE(kMaxFds * sizeof(int))];
    iovec io{data, sizeof data};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // Close-on-exec is set as the descriptors arrive, so a program spawned by another thread at
    // that moment cannot inherit them and hold them open.
    const ssize_t n = recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    if (n <= 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        // cmsg_len counts its header as well: with a 16-byte header, two descriptors give 24, and
        // (24 - 16) / 4 = 2.
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        const auto* fds = reinterpret_cast<const int*>(CMSG_DATA(c));
        // Order must be kept: Wayland matches descriptors to messages only by their order in the
        // stream.
        stream.Fds.insert(stream.Fds.end(), fds, fds + count);
    }
    stream.Bytes.insert(stream.Bytes.end(), data, data + n);
    return true;
}

// Sends `bytes` with the pending descriptors, which the receiver takes in order. A stream socket
// carries descriptors only along with bytes: without bytes they wait for the next ones.
bool Send(int fd, const std::uint8_t* bytes, std::size_t size, std::vector<int>& fds) {
    // sendmsg may take only part of the bytes, so the loop goes on with the rest. With size 0 it
    // sends nothing, leaves `fds` as it is and reports success.
    while (size > 0) {
        const std::size_t count = std::min(fds.size(), kMaxFds);
        char control[CMSG_SPACE(kMaxFds * sizeof(int))] = {};
        iovec io{const_cast<std::uint8_t*>(bytes), size};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        if (count > 0) {
            message.msg_control = control;
            // Must be set before CMSG_FIRSTHDR, which returns null when the control length has no
            // room for a header.
            message.msg_controllen = CMSG_SPACE(count * sizeof(int));
            cmsghdr* c = CMSG_FIRSTHDR(&message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(count * sizeof(int));
            std::memcpy(CMSG_DATA(c), fds.data(), count * sizeof(int));
        }
        // Without MSG_NOSIGNAL, a peer that has closed its end would raise SIGPIPE and could end
        // the whole test process instead of returning an error here.
        const ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // The kernel holds its own references once sendmsg succeeds, so the proxy's copies are
        // closed or they would leak. They travel with the first byte even when only part of the
        // bytes went, so they are removed here and not sent again with the rest.
        for (std::size_t i = 0; i < count; ++i) close(fds[i]);
        fds.erase(fds.begin(), fds.begin() + static_cast<std::ptrdiff_t>(count));
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one word in host byte order, which is what Wayland uses on the wire. The caller must make
// sure that four bytes exist at `at`; memcpy spares it any concern about alignment.
std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    return word;
}

// What the proxy can send of its own.
enum TKind { kSeatCapabilities, kOutputsRemoved, kOutputsAdded };

void PutWord(std::vector<std::uint8_t>& bytes, std::uint32_t word) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&word);
    bytes.insert(bytes.end(), p, p + sizeof word);
}

// One event: object, opcode, then its words (already padded).
void PutEvent(std::vector<std::uint8_t>& bytes, std::uint32_t object, std::uint16_t opcode,
              const std::vector<std::uint32_t>& words) {
    PutWord(bytes, object);
    // The upper half is the message's size including this 8-byte header, the lower half the
    // opcode. One argument word with opcode 0 gives 12 << 16, or 0x000C0000.
    PutWord(bytes, static_cast<std::uint32_t>(8 + 4 * words.size()) << 16 | opcode);
    for (const std::uint32_t word : words) PutWord(bytes, word);
}

// The object ids the proxy follows to know which objects are buffers and toplevels, the seats
// the client bound, and the outputs the compositor announced (name → version).
struct TObjects {
    std::set<std::uint32_t> Registries, Shms, Pools, Buffers, WmBases, XdgSurfaces, Toplevels, Seats;
    // Keyed by global name, so the same output announced to several registries is held once.
    // Sending a removal leaves the entry in place, which is what lets the same outputs be
    // announced again later.
    std::map<std::uint32_t, std::uint32_t> Outputs;

    // An event of the compositor's, at `at` in `bytes`, `size` bytes long.
    void Event(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t size) {
        const std::uint32_t object = Word(bytes, at);
        const std::uint32_t opcode = Word(bytes, at + 4) & 0xFFFF;
        // 20 bytes is the least a global event can have: header 8, name 4, string length 4,
        // version 4. The reads of name and length below rely on it.
        if (Registries.count(object) == 0 || opcode != 0 || size < 20) return;  // global(name, interface, version)
        const std::uint32_t length = Word(bytes, at + 12);
        // The string is padded to whole words: "wl_output" has length 10 with its zero, padded to
        // 12, so the version stands at 16 + 12 = 28 in an event of 32 bytes.
        const std::size_t padded = (length + 3) / 4 * 4;
        // Length 0 is Wayland's null string, and would make `length - 1` below wrap around.
        if (length == 0 || 16 + padded + 4 > size) return;
        const std::string interface(reinterpret_cast<const char*>(bytes.data() + at + 16), length - 1);
        if (interface == "wl_output") Outputs[Word(bytes, at + 8)] = Word(bytes, at + 16 + padded);
    }

    // What the proxy sends of its own for `kind`, as the compositor would.
    std::vector<std::uint8_t> Made(int kind, std::uint32_t value) const {
        std::vector<std::uint8_t> bytes;
        if (kind == kSeatCapabilities)
            for (const std::uint32_t seat : Seats) PutEvent(bytes, seat, 0, {value});
        // Each registry is told of each output, as a compositor does: two registries and three
        // outputs make six events. For kSeatCapabilities this loop adds nothing.
        for (const std::uint32_t registry : Registries) {
            for (const auto& [name, version] : Outputs) {
                if (kind == kOutputsRemoved) PutEvent(bytes, registry, 1, {name});
                if (kind == kOutputsAdded) {
                    // "wl_output" with its terminating zero: 10 bytes, padded to 12.
                    std::vector<std::uint32_t> words = {name, 10};
                    const char text[12] = "wl_output";
                    // Copies the text by bytes, so it keeps its order in memory on any host. With
                    // name, length and version this makes six words, an event of 8 + 24 = 32
                    // bytes.
                    for (int i = 0; i < 3; ++i) {
                        std::uint32_t w = 0;
                        std::memcpy(&w, text + 4 * i, 4);
                        words.push_back(w);
                    }
                    words.push_back(version);
                    PutEvent(bytes, registry, 0, words);
                }
            }
        }
        return bytes;
    }

    // A request of the client's, at `at` in `bytes`, `size` bytes long.
    void Request(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t size) {
        const std::uint32_t object = Word(bytes, at);
        const std::uint32_t opcode = Word(bytes, at + 4) & 0xFFFF;
        // Gives the i-th argument word, or 0 when it lies past the end of the message: a 12-byte
        // request has arg(0) but not arg(1).
        const auto arg = [&](std::size_t i) {
            return at + 8 + 4 * i <= at + size - 4 ? Word(bytes, at + 8 + 4 * i) : 0;
        };
        // Object 1 is the display, the one id known in advance. The other ids are learned in a
        // chain from here: registry, then what is bound through it, then what those objects
        // create. An opcode means something only together with its interface, hence the set lookup
        // in each branch.
        if (object == 1 && opcode == 1) {  // wl_display.get_registry(new_id)
            Registries.insert(arg(0));
        } else if (Registries.count(object) != 0 && opcode == 0) {  // bind(name, interface, version, new_id)
            const std::uint32_t length = arg(1);
            // Counted in words here, not bytes. For "wl_shm" the length is 7 and this is 2, so the
            // arguments are name 0, length 1, text 2 and 3, version 4 and the new id 5, which is 2
            // + padded + 1.
            const std::size_t padded = (length + 3) / 4;
            if (8 + 4 * (2 + padded + 2) > size || length == 0) return;
            const std::string interface(reinterpret_cast<const char*>(bytes.data() + at + 16), length - 1);
            if (interface == "wl_shm") Shms.insert(arg(2 + padded + 1));
            if (interface == "xdg_wm_base") WmBases.insert(arg(2 + padded + 1));
            if (interface == "wl_seat") Seats.insert(arg(2 + padded + 1));
        } else if (WmBases.count(object) != 0 && opcode == 2) {  // xdg_wm_base.get_xdg_surface(new_id, surface)
            XdgSurfaces.insert(arg(0));
        } else if (XdgSurfaces.count(object) != 0 && opcode == 1) {  // xdg_surface.get_toplevel(new_id)
            Toplevels.insert(arg(0));
        } else if (Shms.count(object) != 0 && opcode == 0) {  // wl_shm.create_pool(new_id, fd, size)
            Pools.insert(arg(0));
        } else if (Pools.count(object) != 0 && opcode == 0) {  // wl_shm_pool.create_buffer(new_id, ...)
            // Only buffers made from a wl_shm pool are followed; releases of buffers created in
            // another way pass to the client.
            Buffers.insert(arg(0));
        }
    }

    // Once an id is deleted the client may give it to an object of another kind, so it leaves
    // every set. If it stayed in Buffers, event 0 of the new object would be withheld as a
    // release. Outputs is keyed by global names, not object ids, and is not touched.
    void Deleted(std::uint32_t id) {
        for (auto* ids : {&Registries, &Shms, &Pools, &Buffers, &WmBases, &XdgSurfaces, &Toplevels, &Seats})
            ids->erase(id);
    }
};

}  // namespace

TBufferKeepingProxy::TBufferKeepingProxy(const std::string& listenPath, const std::string& compositorPath,
                                         bool keepBuffers)
    : compositorPath_(compositorPath), keepBuffers_(keepBuffers) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = AddressOf(listenPath);
    // bind creates the socket file and fails if the path exists already. The wake pipe is
    // non-blocking because Serve reads it until it is empty, where a blocking read would hang the
    // thread. The stop pipe is never read, so it stays readable once written.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 1) != 0 || pipe2(stop_, O_CLOEXEC) != 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Taken before close, which may change errno.
        const std::string reason = std::strerror(errno);
        if (listener_ >= 0) close(listener_);
        throw std::runtime_error("cannot listen on " + listenPath + ": " + reason);
    }
    // Started last, since Run uses the listener and both pipes. A client may connect as soon as
    // the constructor returns, because the socket is listening already.
    thread_ = std::thread([this] { Run(); });
}

TBufferKeepingProxy::~TBufferKeepingProxy() {
    // Nobody reads this byte, so both Serve and then Run find the pipe readable and return.
    const char stop = 1;
    if (write(stop_[1], &stop, 1) < 0) {
    }
    // Before the closes below, as the thread still polls these descriptors until it ends.
    thread_.join();
    close(listener_);
    close(stop_[0]);
    close(stop_[1]);
    close(wake_[0]);
    close(wake_[1]);
}

void TBufferKeepingProxy::Queue(int kind, std::uint32_t value) {
    {
        // The message goes in before the wake byte is written. The other way round, Serve could
        // take the byte, find the queue empty and leave the message until the next wake.
        const std::lock_guard<std::mutex> lock(queueLock_);
        queued_.emplace_back(kind, value);
    }
    const char wake = 1;
    // A failure because the pipe is full does no harm: unread bytes in it will wake Serve anyway.
    if (write(wake_[1], &wake, 1) < 0) {
    }
}

void TBufferKeepingProxy::SendSeatCapabilities(std::uint32_t capabilities) {
    Queue(kSeatCapabilities, capabilities);
}

void TBufferKeepingProxy::SendOutputsRemoved() {
    Queue(kOutputsRemoved, 0);
}

void TBufferKeepingProxy::SendOutputsAdded() {
    Queue(kOutputsAdded, 0);
}

void TBufferKeepingProxy::SetConfigureSize(std::optional<std::pair<std::int32_t, std::int32_t>> size) {
    // The size is stored before the flag, so a thread that sees rewriting_ set also sees this
    // size. 800 x 600 is packed as 800 << 32 | 600. The casts to unsigned keep a negative height
    // from spreading its sign bits into the width.
    if (size)
        configureSize_ =
            std::uint64_t{static_cast<std::uint32_t>(size->first)} << 32 | static_cast<std::uint32_t>(size->second);
    rewriting_ = size.has_value();
}

void TBufferKeepingProxy::Run() {
    // One connection after the other: a client may try the socket once before it connects for good.
    for (;;) {
        pollfd waiting[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (poll(waiting, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if ((waiting[1].revents & POLLIN) != 0) return;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = AddressOf(compositorPath_);
        // If the compositor cannot be reached, the client's socket is just closed and the loop
        // waits for the next client. Serve leaves closing both sockets to this function.
        if (server >= 0 && connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            Serve(client, server);
        close(client);
        if (server >= 0) close(server);
    }
}

void TBufferKeepingProxy::Serve(int client, int server) {
    // New for each connection, because object ids belong to one connection only.
    TObjects objects;
    TStream fromClient, fromServer;
    for (;;) {
        pollfd fds[4] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stop_[0], POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 4, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if ((fds[2].revents & POLLIN) != 0) break;
        if ((fds[3].revents & POLLIN) != 0) {
            char drained[64];
            // Emptied before the queue is taken: a message queued in between leaves a byte behind
            // and causes at worst one extra wake with nothing to send.
            while (read(wake_[0], drained, sizeof drained) > 0) {
            }
            std::vector<std::pair<int, std::uint32_t>> queued;
            {
                const std::lock_guard<std::mutex> lock(queueLock_);
                // Swapped out under the lock and sent without it, so a client slow to read does
                // not block Queue.
                queued.swap(queued_);
            }
            // Between two whole events of the compositor's, as the client reads them.
            std::vector<int> none;
            for (const auto& [kind, value] : queued) {
                // Built from what this connection has bound so far: before the client binds a
                // seat, a capabilities message yields no bytes.
                const std::vector<std::uint8_t> bytes = objects.Made(kind, value);
                if (!Send(client, bytes.data(), bytes.size(), none)) break;
                // Counts queued messages, not events: removing three outputs adds 1.
                ++sent_;
            }
        }
        // A hang-up or error goes to Receive as well, which reads any last bytes and then reports
        // the end. If it were ignored, poll would return at once again and again.
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            if (!Receive(client, fromClient)) break;
            // Requests pass as they come; only whole ones are looked at.
            std::size_t at = 0;
            while (fromClient.Bytes.size() - at >= 8) {
                const std::size_t size = Word(fromClient.Bytes, at + 4) >> 16;
                // A size below the header's 8 is malformed, and 0 would keep `at` from moving.
                // Otherwise the message is incomplete: with 20 bytes held, a first message of 12
                // and a second of 16, `at` stops at 12 and 8 bytes wait.
                if (size < 8 || fromClient.Bytes.size() - at < size) break;
                objects.Request(fromClient.Bytes, at, size);
                at += size;
            }
            if (!Send(server, fromClient.Bytes.data(), at, fromClient.Fds)) break;
            fromClient.Bytes.erase(fromClient.Bytes.begin(),
                                   fromClient.Bytes.begin() + static_cast<std::ptrdiff_t>(at));
        }
        if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            if (!Receive(server, fromServer)) break;
            // Withheld events leave gaps, so the events that pass are gathered here and sent
            // together.
            std::vector<std::uint8_t> passed;
            std::size_t at = 0;
            while (fromServer.Bytes.size() - at >= 8) {
                const std::uint32_t object = Word(fromServer.Bytes, at);
                const std::uint32_t header = Word(fromServer.Bytes, at + 4);
                const std::size_t size = header >> 16;
                if (size < 8 || fromServer.Bytes.size() - at < size) break;
                const std::uint32_t opcode = header & 0xFFFF;
                // Forgotten before the client is sent this event, so the client cannot have reused
                // the id yet.
                if (object == 1 && opcode == 1 && size >= 12) objects.Deleted(Word(fromServer.Bytes, at + 8));
                objects.Event(fromServer.Bytes, at, size);
                if (keepBuffers_ && objects.Buffers.count(object) != 0 && opcode == 0) {
                    // A release carries no descriptors, so leaving it out does not shift those of
                    // other events.
                    ++dropped_;  // wl_buffer.release: kept from the client
                } else {
                    // xdg_toplevel.configure(width, height, states)
                    if (rewriting_ && objects.Toplevels.count(object) != 0 && opcode == 0 && size >= 16) {
                        // Loaded once, so that width and height come from the same call. They are
                        // overwritten in place at offsets 8 and 12; the event's size and its
                        // states array stay as they were.
                        const std::uint64_t wanted = configureSize_;
                        const auto width = static_cast<std::uint32_t>(wanted >> 32);
                        const auto height = static_cast<std::uint32_t>(wanted);
                        std::memcpy(fromServer.Bytes.data() + at + 8, &width, 4);
                        std::memcpy(fromServer.Bytes.data() + at + 12, &height, 4);
                        ++rewritten_;
                    }
                    passed.insert(passed.end(), fromServer.Bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                  fromServer.Bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
                }
                at += size;
            }
            if (!Send(client, passed.data(), passed.size(), fromServer.Fds)) break;
            fromServer.Bytes.erase(fromServer.Bytes.begin(),
                                   fromServer.Bytes.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    // Descriptors received but never passed on still belong to the proxy.
    for (int fd : fromClient.Fds) close(fd);
    for (int fd : fromServer.Fds) close(fd);
}

}  // namespace e2e
