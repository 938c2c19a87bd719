/*
 * Renders an SVG document with librsvg onto a square Cairo surface, then converts that surface
 * into the straight-alpha, unpadded rows of RgbaImage. The GLib and Cairo objects are held by
 * unique_ptr aliases, so each early return releases them. Input and size limits are checked before
 * either library is called.
 */
#include "platform/image/decoders/SvgRenderer.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cstring>
#include <memory>
#include <string>

namespace velmar::image {

namespace {

// The release function is a template argument, so the deleter has no state and the pointers need
// no constructor argument for it.
template <class T, void (*Free)(T*)>
struct Freeing {
    void operator()(T* item) const {
        if (item) Free(item);
    }
};

// g_object_unref takes an untyped pointer, so these typed wrappers give it the signature Freeing
// requires.
void unreferenceStream(GInputStream* stream) { g_object_unref(stream); }
void unreferenceHandle(RsvgHandle* handle) { g_object_unref(handle); }
using Stream = std::unique_ptr<GInputStream, Freeing<GInputStream, unreferenceStream>>;
using Handle = std::unique_ptr<RsvgHandle, Freeing<RsvgHandle, unreferenceHandle>>;
using Surface = std::unique_ptr<cairo_surface_t, Freeing<cairo_surface_t, cairo_surface_destroy>>;
using Context = std::unique_ptr<cairo_t, Freeing<cairo_t, cairo_destroy>>;
using Error = std::unique_ptr<GError, Freeing<GError, g_error_free>>;

std::string reasonOf(GError* error) { return error && error->message ? error->message : "unknown reason"; }

}  // namespace

Expected<RgbaImage> renderSvg(const Bytes& document, int size) {
    if (document.empty() || document.size() > maximumSvgBytes) return failure("The SVG document is empty or too large.");
    if (!sizeIsAcceptable(size, size)) return failure("The size " + std::to_string(size) + " is invalid.");
    // Flags none: the parser keeps its limits on nesting and size.
    Stream stream(g_memory_input_stream_new_from_data(document.data(), static_cast<gssize>(document.size()), nullptr));
    // GLib expects the error slot to be null on entry. It stays null when loading succeeds, which
    // lets the render call below use it again.
    GError* rawError = nullptr;
    // The stream reads the document's bytes in place, without a copy, so they must stay alive and
    // unchanged while it is in use.
    Handle handle(rsvg_handle_new_from_stream_sync(stream.get(), nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &rawError));
    Error error(rawError);
    if (!handle) return failure("The SVG document cannot be read: " + reasonOf(error.get()) + ".");

    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
    // Cairo reports failure through the status of the surface it returns, not through a null
    // pointer.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return failure("No surface for the SVG image.");
    Context context(cairo_create(surface.get()));
    const RsvgRectangle viewport{0, 0, static_cast<double>(size), static_cast<double>(size)};
    if (!rsvg_handle_render_document(handle.get(), context.get(), &viewport, &rawError)) {
        error.reset(rawError);
        return failure("The SVG document cannot be rendered: " + reasonOf(error.get()) + ".");
    }
    // Pending drawing must reach memory before the pixels are read directly.
    cairo_surface_flush(surface.get());

    // Cairo's pixels are premultiplied, one native 32-bit word each (alpha in the top byte).
    RgbaImage image{size, size, {}};
    image.pixels.resize(static_cast<std::size_t>(size) * size * 4);
    const auto* data = cairo_image_surface_get_data(surface.get());
    // Cairo chooses the row length in bytes, so rows are located by the stride and not by size *
    // 4.
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            std::uint32_t word;
            std::memcpy(&word, data + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4, 4);
            const std::uint32_t alpha = word >> 24;
            auto straight = [&](int shift) {
                const std::uint32_t channel = (word >> shift) & 0xff;
                // Undoes the premultiplication, rounding to nearest: channel 64 at alpha 128 gives
                // (16320 + 64) / 128 = 128. Alpha 0 would divide by zero, so such pixels become
                // transparent black.
                return static_cast<std::uint8_t>(alpha == 0 ? 0 : (channel * 255 + alpha / 2) / alpha);
            };
            auto* out = &image.pixels[(static_cast<std::size_t>(y) * size + x) * 4];
            // In the word, red sits at bits 16 to 23, green at 8 to 15 and blue at 0 to 7; the
            // output wants them in that byte order.
            out[0] = straight(16);
            out[1] = straight(8);
            out[2] = straight(0);
            out[3] = static_cast<std::uint8_t>(alpha);
        }
    return image;
}

}  // namespace velmar::image
