// The chart as XML text: drive texts of any bytes still give a document of
// plain ASCII that XML readers take.
#include <gtest/gtest.h>

#include <sstream>

#include "scan/chart.h"

namespace kelmora_tool_test {
namespace {

using kelmora_tool::Series;

// XML 1.0 has no way to write most control characters, not even as references, so the 0x01 has to
// become U+FFFD, while 0xC9 keeps its value as &#xC9;.
TEST(ScanChart, DriveTextBytesBecomeCharacterReferences) {
    // INQUIRY texts are copied from the drive as they come.
    const std::string subtitle = std::string("drive 0 (CAF\xC9 & <R>\x01\"W\" 1.0)");
    std::ostringstream svg;
    kelmora_tool::write_svg(svg, "CD errors (cx)", subtitle,
                            {Series{"C1", "first decoder", true, "#2166ac", {3, 1, 4}, {}},
                             Series{"jitter", "read signal", false, "#1b7837", {-2, 7, 1}, {}}},
                            kelmora_tool::DiscPositions{75, false});
    const std::string text = svg.str();
    EXPECT_NE(text.find(">drive 0 (CAF&#xC9; &amp; &lt;R&gt;&#xFFFD;&quot;W&quot; 1.0)</text>"), std::string::npos)
        << text;
    // A count series is summed: 3 + 1 + 4 = 8, and 8 / 3 = 2.67. The maximum is the third sample,
    // which starts 2 x 75 = 150 blocks in, or 150 / 75 / 60 = 0.033 min.
    EXPECT_NE(text.find(">total 8  &#183;  maximum 4 at 0.033 min  &#183;  average 2.67</text>"), std::string::npos);
    // A series that is not a count gets no total but a minimum, which may be negative: (-2 + 7 +
    // 1) / 3 = 2.0.
    EXPECT_NE(text.find(">average 2.0  &#183;  minimum -2  &#183;  maximum 7</text>"), std::string::npos);
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The unary plus prints the byte as a number instead of a raw character.
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << "byte " << +c << " at " << i;
    }
}

TEST(ScanChart, AComparedScanIsDrawnWithinTheValueAxisOfBoth) {
    // B's counts far above A's, and B's measurement below A's lowest.
    const std::vector<Series> a{Series{"C1", "first decoder", true, "#2166ac", {1, 2, 1}, {}},
                                Series{"beta", "asymmetry", false, "#762a83", {10, 12, 11}, {}}};
    // Copying A keeps names, kinds and colours equal, so only the values differ between the two
    // scans.
    std::vector<Series> b = a;
    b[0].values = {50, 90, 70};
    b[1].values = {-30, 12, 11};
    std::ostringstream svg;
    kelmora_tool::write_svg(svg, "CD errors (cx)", "A against B", a, kelmora_tool::DiscPositions{75, false}, {},
                            std::nullopt, b);
    const std::string text = svg.str();
    size_t lines = 0;
    for (size_t at = text.find("class=\"compared\""); at != std::string::npos; at = text.find("class=\"compared\"", at + 1))
        ++lines;
    // One compared line for each of the two figures.
    EXPECT_EQ(lines, 2u);
    EXPECT_NE(text.find("text-anchor=\"end\">100</text>"), std::string::npos) << "the C1 axis stops below B's 90";
    EXPECT_NE(text.find("text-anchor=\"end\">-40</text>"), std::string::npos) << "the beta axis stops above B's -30";
    // A is 4 / 3 = 1.33 and B is 210 / 3 = 70.00; the totals are not in this line.
    EXPECT_NE(text.find(">A maximum 2, average 1.33  &#183;  B maximum 90, average 70.00</text>"), std::string::npos);
}

}  // namespace
}  // namespace kelmora_tool_test
