// The program as screen readers meet it on Linux: the application, a frame for each form with
// its paint box as a drawing area, and the error box while it shows, as an alert holding the
// stop icon, the message and a focused OK whose one action dismisses the box. The objects are
// ATK's, served on the desktop's accessibility bus (AT-SPI) by atk-bridge, as GTK's are; the X11
// and Wayland backends tell this module what their windows do.
//
// Nothing of it runs where no bus is there to reach: with NO_AT_BRIDGE=1, or without a session
// bus that has the accessibility bus on it, Connect gives nothing and the backends go on as if
// this module did not exist. In particular nothing here starts a bus for the program.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../Backend.h"
#include "../Graphics.h"

namespace forms::atk {

class TNode;
class TTree;

// A window's client area as its window system tells it: the size, and the place on the screen
// where the window system says (X11 does; Wayland keeps it from its clients).
struct TWindowGeometry {
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::optional<std::int32_t> ScreenX;
    std::optional<std::int32_t> ScreenY;
};
// Asked whenever a screen reader wants to know where something is; nullopt once the window is
// gone.
using TGeometrySource = std::function<std::optional<TWindowGeometry>()>;

// What of the error box a screen reader is told, besides its title and text: where its parts
// are, in the box's client coordinates.
struct TAlertLayout {
    TRect Icon;
    TRect Text;
    TRect Button;
};

// A form's window as a frame. Gone from the tree with this object.
class TAccessibleFrame {
public:
    ~TAccessibleFrame();
    TAccessibleFrame(const TAccessibleFrame&) = delete;
    TAccessibleFrame& operator=(const TAccessibleFrame&) = delete;

    // The window is on the screen (mapped), or not (withdrawn, minimised).
    void SetShown(bool shown);
    // The window system made it the active window, or another one.
    void SetActive(bool active);

private:
    friend class TAccessibility;
    TAccessibleFrame(TTree& tree, TNode& node) : tree_(tree), node_(node) {}
    TTree& tree_;
    TNode& node_;
};

// The error box while it shows: an alert, active and modal, its OK focused. Gone with this
// object, and the frame it blocked active again as far as the window system says it is.
class TAccessibleAlert {
public:
    ~TAccessibleAlert();
    TAccessibleAlert(const TAccessibleAlert&) = delete;
    TAccessibleAlert& operator=(const TAccessibleAlert&) = delete;

private:
    friend class TAccessibility;
    TAccessibleAlert(TTree& tree, TNode& node, TNode* owner) : tree_(tree), node_(node), owner_(owner) {}
    TTree& tree_;
    TNode& node_;
    TNode* owner_;
};

class TAccessibility {
public:
    // Starts atk-bridge when the desktop's accessibility bus can be reached without starting
    // anything: AT_SPI_BUS_ADDRESS names one, or the session bus (DBUS_SESSION_BUS_ADDRESS, else
    // the user's bus in XDG_RUNTIME_DIR) has the accessibility bus's launcher on it. Null when
    // NO_AT_BRIDGE=1, when there is no such bus, or when the bridge does not start: the program
    // then runs as it always did, and says nothing about it.
    static std::unique_ptr<TAccessibility> Connect();
    // The tree alone, on no bus: what it holds and the events it sends can be read through ATK
    // in the same process.
    static std::unique_ptr<TAccessibility> Detached();
    ~TAccessibility();
    TAccessibility(const TAccessibility&) = delete;
    TAccessibility& operator=(const TAccessibility&) = delete;

    // The application's name: the application title.
    void SetApplicationName(const std::string& name);

    // A form's window as a frame named with its caption, each of the form's controls a drawing
    // area in it. Not shown until SetShown says so.
    std::unique_ptr<TAccessibleFrame> AddFrame(const std::string& caption, const std::vector<TControlPlace>& controls,
                                               TGeometrySource geometry);

    // The error box, shown now over `owner` (null: no form's): `pressOk` is what pressing OK
    // through the accessibility interface does, which is what a click on it does.
    std::unique_ptr<TAccessibleAlert> ShowAlert(TAccessibleFrame* owner, const std::string& title,
                                                const std::string& text, const TAlertLayout& layout,
                                                TGeometrySource geometry, std::function<void()> pressOk);

    // Waits until `fd` is ready for `events`, serving what the bridge has to do meanwhile (the
    // screen readers' requests, its own timers); returns after one round of that, true when `fd`
    // is ready. Its window system's loop calls it in place of its own wait on the connection.
    bool Wait(int fd, short events);

private:
    explicit TAccessibility(bool bridged);
    std::unique_ptr<TTree> tree_;
    bool bridged_ = false;
    std::vector<pollfd> pollFds_;
};

// Why Connect would give nothing here, or "" when it would start the bridge: for tests, and for
// a user who wonders.
std::string WhyNoBridge();

}  // namespace forms::atk
