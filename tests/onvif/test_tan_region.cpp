// The MotionRegion parameter text: its exact form, an empty polygon, a long polygon in a
// buffer sized from its point count, and the sensitivity's decimal point in any locale.
#include "onvif_build_tan.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "golden_body.h"
#include "locale_fixture.h"
#include "onvif_pkt.h"

namespace {

// Stops inside the open quote of Sensitivity, and kNs starts with the closing quote, so an
// expected text is kHead, the number, then kNs.
const std::string kHead = "<MotionRegionConfig Sensitivity=\"";
const std::string kNs = "\" xmlns=\"http://www.onvif.org/ver20/analytics\">"
                        "<Polygon xmlns=\"http://www.onvif.org/ver10/schema\">";
const std::string kTail = "</Polygon></MotionRegionConfig>";

// The builder hands over a heap string that the caller releases with free. A refusal turns into
// the word NULL, so it fails as a text mismatch instead of crashing.
std::string region(int sens, const std::vector<ONVIF_RegionPoint>& pts)
{
    char* t = build_MotionRegionConfig_new(sens, pts.data(), (int)pts.size());
    if (!t)
        return "NULL";
    std::string s(t);
    free(t);
    return s;
}

TEST(TanRegion, ExactText)
{
    struct Case
    {
        const char* name;
        int sens;
        std::vector<ONVIF_RegionPoint> pts;
        std::string want;
    };
    // Sensitivity goes in as a percentage and comes out as a fraction with six decimals: 8 gives
    // 0.080000 and 100 gives 1.000000. Vertices keep their order, and none at all is still a valid
    // region.
    const Case cases[] = {
        {"centre_vertex_of_1920x1080", 8, {{960, 540}},
         kHead + "0.080000" + kNs + "<Point x=\"960\" y=\"540\" />" + kTail},
        {"empty_polygon_closes_right_after_its_start_tag", 50, {}, kHead + "0.500000" + kNs + kTail},
        {"triangle_in_order_full_scale", 100, {{0, 0}, {1920, 0}, {0, 1080}},
         kHead + "1.000000" + kNs + "<Point x=\"0\" y=\"0\" /><Point x=\"1920\" y=\"0\" /><Point x=\"0\" y=\"1080\" />" +
             kTail},
        {"extreme_coordinates_fit", 0, {{INT_MIN, INT_MAX}},
         kHead + "0.000000" + kNs + "<Point x=\"-2147483648\" y=\"2147483647\" />" + kTail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got = region(c.sens, c.pts);
        EXPECT_EQ(c.want, got);
        EXPECT_EQ("", xmllint(got));
    }
}

TEST(TanRegion, ThousandVerticesFitTheirSizedBuffer)
{
    std::vector<ONVIF_RegionPoint> pts(1000);
    // Coordinates near the int limits make each vertex as long as it can be: x takes 11 characters
    // and y takes 10 in all thousand.
    for (int i = 0; i < 1000; i++)
        pts[i] = {INT_MIN + i, INT_MAX - i};
    int len = build_MotionRegionConfig_len(1000);
    ASSERT_GT(len, 1024);
    // The builder is told only len; the 64 marked bytes after it must come back unchanged, which
    // shows that it wrote nothing past its limit.
    std::vector<char> buf((size_t)len + 64, '#');
    int n = build_MotionRegionConfig_xml(buf.data(), len, 8, pts.data(), 1000);
    ASSERT_GT(n, 0);
    // Strictly less, because the terminating zero also needs a byte within len.
    ASSERT_LT(n, len);
    for (size_t i = (size_t)len; i < buf.size(); i++)
        ASSERT_EQ('#', buf[i]) << i;
    std::string s(buf.data(), (size_t)n);
    size_t points = 0;
    for (size_t at = s.find("<Point "); at != std::string::npos; at = s.find("<Point ", at + 1))
        points++;
    EXPECT_EQ(1000u, points);
    EXPECT_EQ(kTail, s.substr(s.size() - kTail.size()));
    EXPECT_EQ("", xmllint(s));
    EXPECT_EQ(s, region(8, pts));

    // One byte short of the text is refused whole, not cut.
    EXPECT_EQ(-1, build_MotionRegionConfig_xml(buf.data(), n, 8, pts.data(), 1000));
}

// A negative count and a null array with a positive count are both refused before any vertex is
// read.
TEST(TanRegion, RefusedInputs)
{
    char buf[256];
    EXPECT_EQ(nullptr, build_MotionRegionConfig_new(8, nullptr, -1));
    EXPECT_EQ(ONVIF_ERR_BAD_REQUEST, build_MotionRegionConfig_xml(buf, sizeof(buf), 8, nullptr, 2));
}

TEST(TanRegion, SensitivityUsesADecimalPointInACommaLocale)
{
    // Under this locale printf would write 0,080000. A missing locale fails the test instead of
    // skipping it, so the check cannot drop out unnoticed.
    CommaLocale loc;
    if (!loc.ok())
        FAIL() << "de_DE.UTF-8 unavailable (install the locales package)";
    EXPECT_EQ(kHead + "0.080000" + kNs + "<Point x=\"1\" y=\"2\" />" + kTail, region(8, {{1, 2}}));
}

} // namespace
