/*
 * Supplies the fallback services a window-system backend inherits unless it overrides them, and
 * picks the backend to run at start-up. Selection either tries the one forced name or goes down
 * the table until a Create returns. Only EPlatformError counts as a failed start; its text is
 * gathered into the final error.
 */
#include "Backend.h"

#include <vector>

#include "Exceptions.h"
#include "Resources.h"
#include "Scaling.h"
#include "Text.h"

namespace forms {

std::optional<std::string> TBackend::FindLayoutResource(std::string_view name) const {
    if (const std::optional<std::string_view> text = FindEmbeddedResource(name)) return std::string(*text);
    return std::nullopt;
}

// The text is ignored, so the height depends on font.Height alone and an empty string measures as
// high as a full one.
std::int32_t TBackend::TextHeight(const TFont& font, std::string_view) const {
    return TahomaTextHeight(font.Height);
}

std::string TBackend::LowerCase(std::string_view text) const {
    return LowerUtf8(text);
}

void TBackend::SetPixels(std::span<const TPixelWrite> writes) {
    for (const TPixelWrite& w : writes) SetPixel(w.X, w.Y, w.Color);
}

namespace {

std::string Names(std::span<const TBackendEntry> entries) {
    std::string names;
    for (const TBackendEntry& entry : entries) {
        if (!names.empty()) names += ", ";
        names += entry.Name;
    }
    return names.empty() ? "none" : names;
}

}  // namespace

std::unique_ptr<TBackend> SelectBackend(std::span<const TBackendEntry> entries, std::string_view forced, int argc,
                                        char** argv) {
    if (!forced.empty()) {
        for (const TBackendEntry& entry : entries) {
            // Names must match exactly, case included. The first match settles the outcome, since
            // its Create either returns or throws.
            if (entry.Name != forced) continue;
            try {
                return entry.Create(argc, argv);
            } catch (const EPlatformError& error) {
                throw EPlatformError(std::string(entry.Name) + ": " + error.Message());
            }
        }
        throw EPlatformError(std::string(kBackendVariable) + "=\"" + std::string(forced) +
                             "\" names no backend of this program; it has: " + Names(entries));
    }
    if (entries.empty()) throw EPlatformError("this program has no window-system backend");

    // Each entry's reason, in table order.
    std::vector<std::string> reasons;
    for (const TBackendEntry& entry : entries) {
        try {
            return entry.Create(argc, argv);
        } catch (const EPlatformError& error) {
            // A successful Create returns at once, so every entry passed adds exactly one reason
            // and reasons[i] belongs to entries[i].
            reasons.push_back(error.Message());
        }
    }
    // With one backend, its own message says everything; with several, each one's is named.
    if (entries.size() == 1) throw EPlatformError(reasons.front());
    std::string message = "cannot start on any window system";
    // Entries a and b failing with p and q give "cannot start on any window system: a: p; b: q".
    for (std::size_t i = 0; i < entries.size(); ++i)
        message += (i == 0 ? ": " : "; ") + std::string(entries[i].Name) + ": " + reasons[i];
    throw EPlatformError(message);
}

}  // namespace forms
