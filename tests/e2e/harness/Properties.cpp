#include "Properties.h"

namespace e2e {
namespace {

// Up to 4 MiB of a property: more than any icon or name, far less than a malformed one could
// claim.
constexpr long MaxLongs = 1L << 20;

// One XGetWindowProperty answer, freed with it; Type 0 when the property is not set or the window is gone.
struct TRawProperty {
    Atom Type = 0;
    int Format = 0;
    unsigned long Count = 0;
    unsigned char* Data = nullptr;

    TRawProperty(Display* display, Window w, Atom property, long maxLongs) {
        unsigned long after = 0;
        if (XGetWindowProperty(display, w, property, 0, maxLongs, False, AnyPropertyType, &Type, &Format, &Count,
                               &after, &Data) != Success) {
            Data = nullptr;
            Type = 0;
        }
    }
    ~TRawProperty() {
        if (Data) XFree(Data);
    }
    TRawProperty(const TRawProperty&) = delete;
    TRawProperty& operator=(const TRawProperty&) = delete;
};

}  // namespace

std::optional<std::string> StringProperty(Display* display, Window w, Atom property) {
    const TRawProperty raw(display, w, property, MaxLongs);
    if (raw.Type == 0 || raw.Format != 8 || !raw.Data) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(raw.Data), raw.Count);
}

std::optional<std::string> StringProperty(Display* display, Window w, const std::string& name) {
    return StringProperty(display, w, XInternAtom(display, name.c_str(), False));
}

std::vector<unsigned long> CardinalProperty(Display* display, Window w, Atom property) {
    const TRawProperty raw(display, w, property, MaxLongs);
    std::vector<unsigned long> values;
    if (raw.Type == 0 || raw.Format != 32 || !raw.Data) return values;
    const long* longs = reinterpret_cast<const long*>(raw.Data);  // format 32 comes as longs
    values.reserve(raw.Count);
    for (unsigned long i = 0; i < raw.Count; ++i) values.push_back(static_cast<unsigned long>(longs[i]) & 0xffffffffUL);
    return values;
}

std::vector<unsigned long> CardinalProperty(Display* display, Window w, const std::string& name) {
    return CardinalProperty(display, w, XInternAtom(display, name.c_str(), False));
}

bool HasProperty(Display* display, Window w, Atom property) {
    const TRawProperty raw(display, w, property, 0);
    return raw.Type != 0;
}

}  // namespace e2e
