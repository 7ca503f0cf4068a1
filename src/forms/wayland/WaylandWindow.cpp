// Top-level windows and their shared-memory buffers.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "../Exceptions.h"
#include "../Text.h"
#include "WaylandWindow.h"

namespace forms::wayland {
namespace {

// A window size in logical pixels whose buffer at `scale` the compositor takes: at least one
// pixel, and at most kMaxBufferSide buffer pixels, so that a buffer's byte count fits the 32 bits
// the protocol counts it in.
constexpr std::int32_t kMaxBufferSide = 8192;
std::int32_t ClampSize(std::int32_t value, std::int32_t scale) {
    return std::clamp<std::int32_t>(value, 1, kMaxBufferSide / scale);
}

// The size in logical pixels a window asks for to show `bufferPixels` at `scale`. A buffer must
// be a whole number of logical pixels: a size that does not divide by the scale grows to the
// next one that does.
std::int32_t WantedSize(std::int32_t bufferPixels, std::int32_t scale) {
    return ClampSize((bufferPixels + scale - 1) / scale, scale);
}

}  // namespace

TBufferPool::~TBufferPool() {
    for (const auto& buffer : buffers_) Destroy(*buffer);
}

void TBufferPool::Destroy(TShmBuffer& buffer) {
    if (buffer.Buffer != nullptr) wl_buffer_destroy(buffer.Buffer);
    if (buffer.Pixels != nullptr) munmap(buffer.Pixels, buffer.Bytes);
    buffer.Buffer = nullptr;
    buffer.Pixels = nullptr;
}

void TBufferPool::Released(void* data, wl_buffer*) {
    static_cast<TShmBuffer*>(data)->Busy = false;
}

void TBufferPool::DropRetired() {
    std::erase_if(buffers_, [this](const std::unique_ptr<TShmBuffer>& buffer) {
        if (!buffer->Retired || buffer->Busy) return false;
        if (shown_ == buffer.get()) shown_ = nullptr;
        Destroy(*buffer);
        return true;
    });
}

TShmBuffer& TBufferPool::Acquire(std::int32_t width, std::int32_t height) {
    // The releases that have come in so far; none is waited for.
    display_.Flush();
    if (wl_display_dispatch_queue_pending(display_.Display(), display_.BufferQueue()) < 0) display_.Lost();
    DropRetired();
    const auto ofSize = [width, height](const std::unique_ptr<TShmBuffer>& buffer) {
        return !buffer->Retired && buffer->Width == width && buffer->Height == height;
    };
    // Buffers of an old size go once one of the new size is there and the compositor has let
    // go of them; until then the old picture stays whole, whatever fails.
    const auto retireOthers = [&] {
        for (const auto& buffer : buffers_)
            if (!ofSize(buffer)) buffer->Retired = true;
        DropRetired();
    };
    if (const auto it =
            std::find_if(buffers_.begin(), buffers_.end(),
                         [&](const std::unique_ptr<TShmBuffer>& buffer) { return ofSize(buffer) && !buffer->Busy; });
        it != buffers_.end()) {
        TShmBuffer& found = **it;
        retireOthers();
        return found;
    }
    // All held by the compositor. Waiting for a release would hang on a compositor that keeps
    // its buffers, with nothing else handled: the oldest one not shown is given up instead. Its
    // wl_buffer goes and its pixels are never written again, which the protocol allows before
    // the release.
    if (std::count_if(buffers_.begin(), buffers_.end(), ofSize) >= static_cast<std::ptrdiff_t>(kMaxBuffers)) {
        const auto oldest = std::find_if(
            buffers_.begin(), buffers_.end(),
            [&](const std::unique_ptr<TShmBuffer>& buffer) { return ofSize(buffer) && buffer.get() != shown_; });
        if (oldest != buffers_.end()) {
            Destroy(**oldest);
            buffers_.erase(oldest);
        }
    }
    TShmBuffer& made = Create(width, height);
    retireOthers();
    return made;
}

void TBufferPool::Prepare(std::int32_t width, std::int32_t height, std::uint32_t pixel) {
    for (const auto& buffer : buffers_)
        if (buffer.get() != shown_ && !buffer->Busy && !buffer->Retired && buffer->Width == width &&
            buffer->Height == height)
            return;
    if (buffers_.size() >= kMaxBuffers) return;  // never waits: the first draw makes do as before
    TShmBuffer& buffer = Create(width, height);
    // Touched now, so that copying the picture into it costs the first draw no page faults.
    std::fill(buffer.Pixels, buffer.Pixels + buffer.Bytes / 4, pixel);
}

TShmBuffer& TBufferPool::Create(std::int32_t width, std::int32_t height) {
    // The protocol counts a pool's bytes in 32 bits.
    if (width <= 0 || height <= 0 || std::int64_t{width} * height > INT32_MAX / 4)
        throw EArgumentError("Bad buffer size " + std::to_string(width) + " x " + std::to_string(height));
    auto buffer = std::make_unique<TShmBuffer>();
    buffer->Width = width;
    buffer->Height = height;
    buffer->Bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    const int fd = memfd_create("boxes-buffer", MFD_CLOEXEC);
    if (fd < 0) throw EPlatformError(std::string("Cannot make a window buffer: ") + std::strerror(errno));
    int result = 0;
    do result = ftruncate(fd, static_cast<off_t>(buffer->Bytes));
    while (result < 0 && errno == EINTR);
    if (result < 0) {
        const int error = errno;
        close(fd);
        throw EPlatformError(std::string("Cannot make a window buffer: ") + std::strerror(error));
    }
    void* pixels = mmap(nullptr, buffer->Bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        const int error = errno;
        close(fd);
        throw EPlatformError(std::string("Cannot map a window buffer: ") + std::strerror(error));
    }
    buffer->Pixels = static_cast<std::uint32_t*>(pixels);
    wl_shm_pool* pool = wl_shm_create_pool(display_.Shm(), fd, static_cast<std::int32_t>(buffer->Bytes));
    buffer->Buffer = wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(buffer->Buffer), display_.BufferQueue());
    static const wl_buffer_listener listener = {Released};
    wl_buffer_add_listener(buffer->Buffer, &listener, buffer.get());
    buffers_.push_back(std::move(buffer));
    return *buffers_.back();
}

void TBufferPool::Attach(wl_surface* surface, TShmBuffer& buffer) {
    wl_surface_attach(surface, buffer.Buffer, 0, 0);
    buffer.Busy = true;
    shown_ = &buffer;
}

const wl_surface_listener TToplevel::kWlSurfaceListener = {
    [](void* data, wl_surface*, wl_output* output) {
        auto& self = *static_cast<TToplevel*>(data);
        if (const std::optional<std::int32_t> scale = self.display_.ScaleOf(output))
            self.display_.Guard([&] { self.owner_.Entered(*scale); });
    },
    [](void*, wl_surface*, wl_output*) {},
};

const xdg_surface_listener TToplevel::kSurfaceListener = {
    [](void* data, xdg_surface* surface, std::uint32_t serial) {
        auto& self = *static_cast<TToplevel*>(data);
        xdg_surface_ack_configure(surface, serial);
        self.display_.Guard([&] {
            self.Configured(self.pendingWidth_, self.pendingHeight_);
            self.SetActivated(self.pendingActivated_);
        });
    },
};

const xdg_toplevel_listener TToplevel::kToplevelListener = {
    [](void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array* states) {
        auto& self = *static_cast<TToplevel*>(data);
        self.pendingWidth_ = width;
        self.pendingHeight_ = height;
        self.pendingActivated_ = false;
        const std::size_t count = states != nullptr ? states->size / sizeof(std::uint32_t) : 0;
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t state = 0;
            std::memcpy(&state, static_cast<const char*>(states->data) + i * sizeof state, sizeof state);
            if (state == XDG_TOPLEVEL_STATE_ACTIVATED) self.pendingActivated_ = true;
        }
    },
    [](void* data, xdg_toplevel*) {
        auto& self = *static_cast<TToplevel*>(data);
        self.display_.Guard([&] { self.owner_.Close(); });
    },
    [](void*, xdg_toplevel*, std::int32_t, std::int32_t) {},
    [](void*, xdg_toplevel*, wl_array*) {},
};

libdecor_frame_interface TToplevel::kFrameInterface = {
    [](libdecor_frame* frame, libdecor_configuration* configuration, void* data) {
        auto& self = *static_cast<TToplevel*>(data);
        int width = 0;
        int height = 0;
        if (!libdecor_configuration_get_content_size(configuration, frame, &width, &height)) width = height = 0;
        if (width <= 0 || height <= 0 || self.fixedSize_) {
            width = self.wantedWidth_;
            height = self.wantedHeight_;
        }
        libdecor_window_state windowState = LIBDECOR_WINDOW_STATE_NONE;
        const bool activated = libdecor_configuration_get_window_state(configuration, &windowState) &&
                               (windowState & LIBDECOR_WINDOW_STATE_ACTIVE) != 0;
        libdecor_state* state = libdecor_state_new(width, height);
        libdecor_frame_commit(frame, state, configuration);
        libdecor_state_free(state);
        self.display_.Guard([&] {
            self.Configured(width, height);
            self.SetActivated(activated);
        });
    },
    [](libdecor_frame*, void* data) {
        auto& self = *static_cast<TToplevel*>(data);
        self.display_.Guard([&] { self.owner_.Close(); });
    },
    [](libdecor_frame*, void* data) { wl_surface_commit(static_cast<TToplevel*>(data)->surface_); },
    [](libdecor_frame*, const char*, void*) {},
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

TToplevel::TToplevel(TDisplay& display, TSeat& seat, IToplevelOwner& owner, const std::string& text,
                     const TToplevel* parent, std::int32_t width, std::int32_t height, bool fixedSize)
    : display_(display), seat_(seat), owner_(owner), fixedSize_(fixedSize) {
    // A title from a file name may be any bytes; the protocol's strings are UTF-8.
    const std::string title = ValidUtf8(text);
    const std::int32_t scale = display.Scale();
    wantedWidth_ = WantedSize(width, scale);
    wantedHeight_ = WantedSize(height, scale);
    surface_ = wl_compositor_create_surface(display.Compositor());
    if (surface_ == nullptr) throw std::bad_alloc();
    wl_surface_set_buffer_scale(surface_, scale);
    wl_surface_add_listener(surface_, &kWlSurfaceListener, this);
    const std::string appId = ValidUtf8(display.AppId());

    if (display.LibdecorFrames()) {
        frame_ = libdecor_decorate(display.Decor(), surface_, &kFrameInterface, this);
        if (frame_ == nullptr) {
            wl_surface_destroy(surface_);
            throw EPlatformError("Cannot decorate the window " + title);
        }
        libdecor_frame_set_title(frame_, title.c_str());
        libdecor_frame_set_app_id(frame_, appId.c_str());
        if (parent != nullptr && parent->frame_ != nullptr) libdecor_frame_set_parent(frame_, parent->frame_);
        if (fixedSize) {
            libdecor_frame_set_min_content_size(frame_, wantedWidth_, wantedHeight_);
            libdecor_frame_set_max_content_size(frame_, wantedWidth_, wantedHeight_);
            // A box of one size is neither resized nor maximised (the frame offers maximise
            // only to what can be resized) nor minimised: hidden, it would block its owner with
            // nothing on screen leading back to it.
            libdecor_frame_unset_capabilities(
                frame_, static_cast<libdecor_capabilities>(LIBDECOR_ACTION_RESIZE | LIBDECOR_ACTION_MINIMIZE |
                                                           LIBDECOR_ACTION_FULLSCREEN));
        }
    } else {
        xdgSurface_ = xdg_wm_base_get_xdg_surface(display.WmBase(), surface_);
        xdg_surface_add_listener(xdgSurface_, &kSurfaceListener, this);
        toplevel_ = xdg_surface_get_toplevel(xdgSurface_);
        xdg_toplevel_add_listener(toplevel_, &kToplevelListener, this);
        xdg_toplevel_set_title(toplevel_, title.c_str());
        xdg_toplevel_set_app_id(toplevel_, appId.c_str());
        if (parent != nullptr && parent->toplevel_ != nullptr) xdg_toplevel_set_parent(toplevel_, parent->toplevel_);
        if (fixedSize) {
            xdg_toplevel_set_min_size(toplevel_, wantedWidth_, wantedHeight_);
            xdg_toplevel_set_max_size(toplevel_, wantedWidth_, wantedHeight_);
        }
        if (display.DecorationManager() != nullptr) {
            decoration_ = zxdg_decoration_manager_v1_get_toplevel_decoration(display.DecorationManager(), toplevel_);
            zxdg_toplevel_decoration_v1_set_mode(decoration_, ZXDG_TOPLEVEL_DECORATION_V1_MODE_SERVER_SIDE);
        }
    }
    seat.Register(surface_, *this);
}

TToplevel::~TToplevel() {
    seat_.Unregister(surface_);
    if (frame_ != nullptr) libdecor_frame_unref(frame_);
    if (decoration_ != nullptr) zxdg_toplevel_decoration_v1_destroy(decoration_);
    if (toplevel_ != nullptr) xdg_toplevel_destroy(toplevel_);
    if (xdgSurface_ != nullptr) xdg_surface_destroy(xdgSurface_);
    wl_surface_destroy(surface_);
}

void TToplevel::Map(bool maximized) {
    if (mapped_) return;
    mapped_ = true;
    if (frame_ != nullptr) {
        libdecor_frame_map(frame_);
        if (maximized) libdecor_frame_set_maximized(frame_);
    } else {
        if (maximized) xdg_toplevel_set_maximized(toplevel_);
        wl_surface_commit(surface_);
    }
    display_.Flush();
}

void TToplevel::SetMaximized(bool maximized) {
    if (frame_ != nullptr) {
        if (maximized)
            libdecor_frame_set_maximized(frame_);
        else
            libdecor_frame_unset_maximized(frame_);
    } else if (maximized) {
        xdg_toplevel_set_maximized(toplevel_);
    } else {
        xdg_toplevel_unset_maximized(toplevel_);
    }
    display_.Flush();
}

void TToplevel::SetMinimized() {
    if (frame_ != nullptr)
        libdecor_frame_set_minimized(frame_);
    else
        xdg_toplevel_set_minimized(toplevel_);
    display_.Flush();
}

void TToplevel::Rescale(std::int32_t scale, std::int32_t width, std::int32_t height) {
    staleWidth_ = wantedWidth_;
    staleHeight_ = wantedHeight_;
    wantedWidth_ = WantedSize(width, scale);
    wantedHeight_ = WantedSize(height, scale);
    wl_surface_set_buffer_scale(surface_, scale);
    if (frame_ != nullptr) {
        // libdecor sizes its frame around the content only from a state committed through it.
        libdecor_state* state = libdecor_state_new(wantedWidth_, wantedHeight_);
        libdecor_frame_commit(frame_, state, nullptr);
        libdecor_state_free(state);
    }
    Configured(wantedWidth_, wantedHeight_);
}

void TToplevel::SetActivated(bool activated) {
    activated_ = activated;
    TellActive();
}

void TToplevel::KeyboardFocus(bool focused) {
    keyboard_ = focused;
    TellActive();
}

void TToplevel::TellActive() {
    const bool active = activated_ || keyboard_;
    if (std::exchange(active_, active) != active) owner_.Activated(active);
}

void TToplevel::Configured(std::int32_t logicalWidth, std::int32_t logicalHeight) {
    if (logicalWidth == staleWidth_ && logicalHeight == staleHeight_) {
        logicalWidth = 0;
        logicalHeight = 0;
    } else if (logicalWidth > 0 && logicalHeight > 0) {
        staleWidth_ = staleHeight_ = 0;  // the compositor has a size of its own now
    }
    // No size: the window chooses its own.
    if (logicalWidth <= 0 || logicalHeight <= 0) {
        logicalWidth = wantedWidth_;
        logicalHeight = wantedHeight_;
    }
    const std::int32_t scale = display_.Scale();
    owner_.Configure(ClampSize(logicalWidth, scale) * scale, ClampSize(logicalHeight, scale) * scale);
}

}  // namespace forms::wayland
