// The login's QR code for a terminal: the PNG the login page sends, read with libpng, its
// modules found (the finder square's edge gives their size) and drawn two rows to a line with
// Unicode half blocks.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cli {

// The code's modules, row by row; true is dark. std::nullopt when the image is no PNG or holds
// no code-like picture.
std::optional<std::vector<std::vector<bool>>> qrModules(const std::string& png);

// Lines of half blocks with a quiet zone of two modules. `colours`: each cell sets black and
// white itself (ANSI), so that the code reads the same on dark and light terminals; without,
// the blocks are the dark modules (as printed on paper).
std::string qrText(const std::vector<std::vector<bool>>& modules, bool colours);

}  // namespace cli
