// The login's QR code on a terminal: the modules found in the login page's PNG, and drawn two
// rows to a line.
#include <gtest/gtest.h>

#include "cli/qr_render.h"
#include "tests/fixtures/fake_login_service.h"

namespace {

TEST(QrRender, FindsEveryModuleOfTheImage) {
    const auto modules = cli::qrModules(fixtures::fakeQrPng());
    ASSERT_TRUE(modules);
    ASSERT_EQ(modules->size(), static_cast<std::size_t>(fixtures::kFakeQrModules));
    for (int y = 0; y < fixtures::kFakeQrModules; ++y)
        for (int x = 0; x < fixtures::kFakeQrModules; ++x)
            EXPECT_EQ((*modules)[y][x], fixtures::fakeQrModuleDark(x, y)) << x << "," << y;
    for (const std::string& bad :
         {std::string(), std::string("\x89PNG\r\n\x1a\n", 8), std::string("not an image")})
        EXPECT_FALSE(cli::qrModules(bad));
}

TEST(QrRender, DrawsTwoRowsALineWithAQuietZone) {
    const std::vector<std::vector<bool>> modules{{true, false}, {false, true}, {true, true}};
    // Plain: the dark modules are the blocks; two modules of quiet zone all round (7 x 7).
    EXPECT_EQ(cli::qrText({{true, false}, {false, true}}, false), "      \n  ▀▄  \n      \n");
    const std::string coloured = cli::qrText(modules, true);
    // Every cell sets both colours, so the terminal's own colours never show through.
    EXPECT_NE(coloured.find("\x1b[30m\x1b[107m▀"), std::string::npos);  // dark over light
    EXPECT_NE(coloured.find("\x1b[97m\x1b[40m▀"), std::string::npos);   // light over dark
    EXPECT_EQ(coloured.find("█"), std::string::npos);
}

}  // namespace
