// Writes what an X display shows, as a binary PPM on standard output: the
// whole screen, or the area one window takes on it.
//   road-screen-grab [--window ID]
// One GetImage of the root window: the server's own screen, as the person
// sees it. (xwd -root builds its image window by window when the windows use
// more than one colormap, as they do beside any Qt window, which takes one of
// its own; a window lying wholly inside another of the same colormap then
// comes out black, though the screen shows it painted.)
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// xcb_connect returns an object even when connecting fails, and that one needs xcb_disconnect as
// well.
struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;
// libxcb allocates replies with malloc, so they go back through free. The deleter is a function
// pointer and has to be passed whenever one of these is made.
template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
Owned<Reply> checked(Reply* reply, xcb_generic_error_t* error, const char* what) {
    // Takes ownership before any check, so the reply is freed on the throwing paths too.
    Owned<Reply> owned(reply, &std::free);
    if (error) {
        // Copied out because the error is freed before the message is built.
        const int code = error->error_code;
        std::free(error);
        throw std::runtime_error(std::string(what) + " failed (X error " + std::to_string(code) + ")");
    }
    if (!owned) throw std::runtime_error(std::string(what) + " failed (no reply)");
    return owned;
}

// A rectangle in root window pixels. Until it is clipped, x and y may be negative; after clipping,
// a width or height of zero or less means nothing is on the screen.
struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The geometry reply gives a position relative to the parent window, so only its size is used. The
// place comes from translating the window's own origin to the root, which holds however deeply the
// window is nested. Both leave the window's border out.
Area windowArea(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window) {
    xcb_generic_error_t* error = nullptr;
    auto geometry = checked(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), &error), error,
                            "the window's size");
    auto place = checked(
        xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, window, root, 0, 0), &error),
        error, "the window's place");
    return {place->dst_x, place->dst_y, geometry->width, geometry->height};
}

// Visuals are listed under each depth, hence the two loops. The result points into the
// connection's setup data and is valid only while the connection is open; it is null when no
// visual has the id.
const xcb_visualtype_t* visualOf(const xcb_screen_t& screen, xcb_visualid_t id) {
    for (auto depths = xcb_screen_allowed_depths_iterator(&screen); depths.rem; xcb_depth_next(&depths))
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals))
            if (visuals.data->visual_id == id) return visuals.data;
    return nullptr;
}

// One channel of a pixel, scaled to 0...255.
std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
    // An empty mask has no lowest bit to shift to and would lead to a division by zero below.
    if (mask == 0) return 0;
    // For the mask 0xF800 the shift is 11 and the largest value 31, so a field of 31 gives 255 and
    // one of 16 gives 16 * 255 / 31 = 131. The 64-bit type keeps the product from overflowing for
    // wide masks.
    const std::uint64_t value = (pixel & mask) >> std::countr_zero(mask);
    const std::uint64_t most = mask >> std::countr_zero(mask);
    return static_cast<std::uint8_t>(value * 255 / most);
}

void grab(std::FILE* out, const char* windowId) {
    int screenNumber = 0;
    Connection connection(xcb_connect(nullptr, &screenNumber));
    if (xcb_connection_has_error(connection.get())) throw std::runtime_error("no X display to read");
    const xcb_setup_t* setup = xcb_get_setup(connection.get());
    auto roots = xcb_setup_roots_iterator(setup);
    // The setup lists the screens in order, so the one the display name chose is reached by
    // stepping that many times.
    for (int i = 0; i < screenNumber && roots.rem; ++i)
        xcb_screen_next(&roots);
    if (!roots.rem) throw std::runtime_error("the display has no screen " + std::to_string(screenNumber));
    const xcb_screen_t& screen = *roots.data;

    Area area{0, 0, screen.width_in_pixels, screen.height_in_pixels};
    if (windowId) {
        // Only the part on the screen: the root has nothing to read beyond it.
        const Area whole = area;
        // Base 0 lets the id be given in decimal or, with 0x, in hexadecimal.
        area = windowArea(connection.get(), screen.root, std::strtoul(windowId, nullptr, 0));
        // The right and bottom edges must be worked out before x and y are clamped. A window at x
        // = -20 with width 100 ends at 80, so 80 pixels remain; clamping first would give 100.
        const int right = std::min(area.x + area.width, whole.width);
        const int bottom = std::min(area.y + area.height, whole.height);
        area.x = std::max(area.x, 0);
        area.y = std::max(area.y, 0);
        area.width = right - area.x;
        area.height = bottom - area.y;
    }
    // A window wholly off the screen ends here: at x = -200 with width 100 the right edge is -100,
    // and so is the width.
    if (area.width <= 0 || area.height <= 0) throw std::runtime_error("the area to read is empty");

    xcb_generic_error_t* error = nullptr;
    auto image = checked(xcb_get_image_reply(connection.get(),
                                             xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen.root,
                                                           std::int16_t(area.x), std::int16_t(area.y),
                                                           std::uint16_t(area.width), std::uint16_t(area.height), ~0u),
                                             &error),
                         error, "reading the screen");
    // The image is read from the root, so the root's visual says which bits hold each colour.
    const xcb_visualtype_t* visual = visualOf(screen, screen.root_visual);
    if (!visual || (visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR && visual->_class != XCB_VISUAL_CLASS_DIRECT_COLOR))
        throw std::runtime_error("the screen is not true colour");
    // The depth alone does not tell how many bytes a pixel takes: depth 24 is commonly stored in
    // 32 bits. The server's format list gives the stored size and the row padding.
    const xcb_format_t* format = nullptr;
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats))
        if (formats.data->depth == image->depth) format = formats.data;
    if (!format || format->bits_per_pixel % 8 != 0 || format->bits_per_pixel > 32)
        throw std::runtime_error("no pixel layout this reader knows for depth " + std::to_string(image->depth));

    const int bytesPerPixel = format->bits_per_pixel / 8;
    const int pad = format->scanline_pad;
    // Rows are padded to a multiple of the pad, which is counted in bits. Three pixels of 24 bits
    // with a pad of 32 make 72 bits, rounded up to 96, so 12 bytes a row.
    const int stride = (area.width * format->bits_per_pixel + pad - 1) / pad * pad / 8;
    const auto length = static_cast<std::size_t>(xcb_get_image_data_length(image.get()));
    // Checked before the loops, which index the data by stride and height without looking at its
    // length again.
    if (length < static_cast<std::size_t>(stride) * area.height)
        throw std::runtime_error("the screen's image is short");
    const std::uint8_t* data = xcb_get_image_data(image.get());
    const bool lowFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;

    // The whole picture is converted before the first byte is written, so a failure up to here
    // leaves the output empty.
    std::vector<std::uint8_t> rgb;
    rgb.reserve(static_cast<std::size_t>(area.width) * area.height * 3);
    for (int y = 0; y < area.height; ++y) {
        const std::uint8_t* row = data + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < area.width; ++x) {
            const std::uint8_t* at = row + x * bytesPerPixel;
            // Puts the pixel together by value, whatever this machine's own byte order. The bytes
            // 11 22 33 44 become 0x44332211 from a low-first server and 0x11223344 from the other
            // kind.
            std::uint32_t pixel = 0;
            for (int b = 0; b < bytesPerPixel; ++b)
                pixel |= std::uint32_t(at[lowFirst ? b : bytesPerPixel - 1 - b]) << (8 * b);
            rgb.push_back(channel(pixel, visual->red_mask));
            rgb.push_back(channel(pixel, visual->green_mask));
            rgb.push_back(channel(pixel, visual->blue_mask));
        }
    }
    // The header gives the size and the largest channel value; three bytes a pixel follow it with
    // no row padding.
    std::fprintf(out, "P6\n%d %d\n255\n", area.width, area.height);
    // The flush brings out a write error, such as a full disk, while it can still be reported.
    if (std::fwrite(rgb.data(), 1, rgb.size(), out) != rgb.size() || std::fflush(out) != 0)
        throw std::runtime_error("writing the image failed");
}

}  // namespace

// Exits with 0 when the picture was written, 1 when reading or writing it failed and 2 for wrong
// arguments. Messages go to standard error, as standard output carries the image.
int main(int argc, char** argv) {
    const bool window = argc == 3 && std::strcmp(argv[1], "--window") == 0;
    if (argc != 1 && !window) {
        std::fprintf(stderr, "usage: road-screen-grab [--window ID]\n");
        return 2;
    }
    try {
        grab(stdout, window ? argv[2] : nullptr);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "road-screen-grab: %s\n", failure.what());
        return 1;
    }
    return 0;
}
