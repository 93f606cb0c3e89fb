/*
 * Turns a PNG of a QR code into a grid of modules, then into terminal text. decode reads the PNG
 * as 8-bit gray and rejects input that is too big or has too large a side. qrModules finds the
 * top-left finder at the first dark pixel and takes the module size from its top edge. It takes
 * the code's width from the last dark pixel on that row and samples each module's centre. qrText
 * draws the grid two pixel rows per text line, inside a quiet zone.
 */
#include "cli/qr_render.h"

#include <png.h>

#include <cstring>
#include <memory>

namespace cli {
namespace {

constexpr int kQuietModules = 2;
// A finder square is seven modules wide.
constexpr int kFinderModules = 7;
// 4 << 20 bytes is 4 MiB; larger input is refused before libpng reads it.
constexpr std::size_t kMaxPngBytes = 4 << 20;
constexpr png_uint_32 kMaxSide = 2000;

struct Gray {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;
    // Below mid-gray counts as dark. The caller keeps x and y inside the image, because nothing
    // here checks them.
    bool dark(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)] < 128;
    }
};

std::optional<Gray> decode(const std::string& png) {
    if (png.size() > kMaxPngBytes)
        return std::nullopt;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return std::nullopt;
    // Frees libpng's read state on every return after a successful begin, including a failed
    // finish.
    const std::unique_ptr<png_image, void (*)(png_image*)> guard(&image, png_image_free);
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide ||
        image.height > kMaxSide) {
        return std::nullopt;
    }
    // One 8-bit gray channel makes PNG_IMAGE_SIZE equal width times height, and row stride 0 means
    // packed rows.
    image.format = PNG_FORMAT_GRAY;
    Gray gray;
    gray.width = static_cast<int>(image.width);
    gray.height = static_cast<int>(image.height);
    gray.pixels.resize(PNG_IMAGE_SIZE(image));
    // White behind any transparency.
    png_color background{255, 255, 255};
    if (!png_image_finish_read(&image, &background, gray.pixels.data(), 0, nullptr))
        return std::nullopt;
    return gray;
}

}  // namespace

std::optional<std::vector<std::vector<bool>>> qrModules(const std::string& png) {
    const std::optional<Gray> gray = decode(png);
    if (!gray)
        return std::nullopt;
    // The first dark pixel is the top-left finder's corner; its top edge is seven modules.
    int x0 = -1, y0 = -1;
    for (int y = 0; y < gray->height && y0 < 0; ++y)
        for (int x = 0; x < gray->width; ++x)
            if (gray->dark(x, y)) {
                x0 = x;
                y0 = y;
                break;
            }
    if (y0 < 0)
        return std::nullopt;
    int run = 0;
    while (x0 + run < gray->width && gray->dark(x0 + run, y0))
        ++run;
    // A 21-pixel run gives 3-pixel modules; a run shorter than seven pixels gives 0 and is
    // refused.
    const int module = run / kFinderModules;
    if (module < 1)
        return std::nullopt;
    // The top-right finder's right edge ends the code.
    int right = x0;
    for (int x = x0; x < gray->width; ++x)
        if (gray->dark(x, y0))
            right = x;
    // With x0 = 10, right = 72 and module = 3, this gives 63 / 3 = 21 modules. At least 14 are
    // needed for two finders, and the grid must fit below y0.
    const int count = (right - x0 + 1) / module;
    if (count < 2 * kFinderModules || y0 + count * module > gray->height)
        return std::nullopt;
    std::vector<std::vector<bool>> modules(static_cast<std::size_t>(count),
                                           std::vector<bool>(static_cast<std::size_t>(count)));
    for (int j = 0; j < count; ++j)
        for (int i = 0; i < count; ++i)
            modules[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] =
                gray->dark(x0 + i * module + module / 2, y0 + j * module + module / 2);
    return modules;
}

std::string qrText(const std::vector<std::vector<bool>>& modules, bool colours) {
    const int n = static_cast<int>(modules.size());
    // dark answers false outside the grid, so the two-module border reads as light.
    const int side = n + 2 * kQuietModules;
    auto dark = [&](int x, int y) {
        x -= kQuietModules;
        y -= kQuietModules;
        return x >= 0 && y >= 0 && x < n && y < n &&
               modules[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
    };
    std::string out;
    // With an odd side, the last line has no lower row and draws its bottom half light.
    for (int y = 0; y < side; y += 2) {
        for (int x = 0; x < side; ++x) {
            const bool top = dark(x, y);
            const bool bottom = y + 1 < side && dark(x, y + 1);
            // The cell is always an upper half block, with its foreground from the top module and
            // its background from the bottom one.
            if (colours) {
                // The upper half in the foreground colour, the lower in the background's.
                out += top ? "\x1b[30m" : "\x1b[97m";
                out += bottom ? "\x1b[40m" : "\x1b[107m";
                out += "▀";
            } else {
                out += top && bottom ? "█" : top ? "▀" : bottom ? "▄" : " ";
            }
        }
        // Resets the colours so they do not run past the code.
        out += colours ? "\x1b[0m\n" : "\n";
    }
    return out;
}

}  // namespace cli
