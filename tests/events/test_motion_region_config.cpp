// The MotionRegionConfig text: read back (sensitivity rounded, Points without x or y skipped,
// several elements adding up), written exactly (no locale, a buffer that grows with the
// polygon) and put into a rule's element list.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "../onvif/locale_fixture.h"
#include "MotionRegionConfig.h"
#include "onvif_device.h"
#include "onvif_types.h"
#include "text_buf.h"

namespace {

#define NS_AN "http://www.onvif.org/ver20/analytics"
#define NS_TT "http://www.onvif.org/ver10/schema"

TEST(MotionRegionConfig, ParseTable)
{
    struct Case
    {
        const char* name;
        const char* text;
        int ok;
        int sens;                   // expected; starts at -1
        std::vector<QPoint> points;
    };
    const Case cases[] = {
        {"half", "<MotionRegionConfig Sensitivity=\"0.5\"><Polygon><Point x=\"1\" y=\"2\"/></Polygon>"
                 "</MotionRegionConfig>", 1, 50, {{1, 2}}},
        {"0.29 rounds to 29", "<MotionRegionConfig Sensitivity=\"0.290000\"/>", 1, 29, {}},
        {"0.080000 is 8", "<MotionRegionConfig Sensitivity=\"0.080000\"/>", 1, 8, {}},
        {"prefixed names", "<tt:MotionRegionConfig xmlns:tt=\"" NS_TT "\" Sensitivity=\"1\"><tt:Polygon>"
                           "<tt:Point x=\"10\" y=\"20\"/><tt:Point x=\"30\" y=\"40\"/></tt:Polygon>"
                           "</tt:MotionRegionConfig>", 1, 100, {{10, 20}, {30, 40}}},
        {"point without y skipped", "<MotionRegionConfig><Polygon><Point x=\"1\" y=\"2\"/><Point x=\"5\"/>"
                                    "<Point x=\"3\" y=\"4\"/></Polygon></MotionRegionConfig>",
         1, -1, {{1, 2}, {3, 4}}},
        {"points stop at a foreign element", "<MotionRegionConfig><Polygon><Point x=\"1\" y=\"2\"/><Other/>"
                                             "<Point x=\"3\" y=\"4\"/></Polygon></MotionRegionConfig>",
         1, -1, {{1, 2}}},
        {"out of range clamps", "<MotionRegionConfig Sensitivity=\"1e30\"/>", 1, 100, {}},
        {"negative clamps", "<MotionRegionConfig Sensitivity=\"-0.4\"/>", 1, 0, {}},
        {"not XML", "<MotionRegionConfig Sensitivity=\"0.5\"><Polygon>", 0, -1, {}},
        {"empty", "", 0, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int sens = -1;
        QList<QPoint> pts;
        EXPECT_EQ(motionRegionParse(c.text, &sens, &pts), c.ok);
        EXPECT_EQ(sens, c.sens);
        EXPECT_EQ(std::vector<QPoint>(pts.begin(), pts.end()), c.points);
    }
}

TEST(MotionRegionConfig, SeveralElementsAddPointsAndLastSensitivityWins)
{
    int sens = -1;
    QList<QPoint> pts;
    ASSERT_EQ(motionRegionParse("<M Sensitivity=\"0.1\"><Polygon><Point x=\"1\" y=\"1\"/></Polygon></M>", &sens,
                                &pts), 1);
    ASSERT_EQ(motionRegionParse("<M Sensitivity=\"0.7\"><Polygon><Point x=\"2\" y=\"2\"/></Polygon></M>", &sens,
                                &pts), 1);
    EXPECT_EQ(sens, 70);
    EXPECT_EQ(pts, QList<QPoint>({QPoint(1, 1), QPoint(2, 2)}));
}

TEST(MotionRegionConfig, BuildGoldenUnderCommaLocale)
{
    CommaLocale de;
    ASSERT_TRUE(de.ok()) << "de_DE.UTF-8 is needed to prove the text ignores the locale";
    struct Case
    {
        const char* name;
        int sens;
        QList<QPoint> points;
        const char* expect;
    };
    const Case cases[] = {
        {"empty polygon", 8, {},
         "<MotionRegionConfig Sensitivity=\"0.080000\" xmlns=\"" NS_AN "\"><Polygon xmlns=\"" NS_TT "\">"
         "</Polygon></MotionRegionConfig>"},
        {"centre of 1920x1080", 50, {QPoint(960, 540)},
         "<MotionRegionConfig Sensitivity=\"0.500000\" xmlns=\"" NS_AN "\"><Polygon xmlns=\"" NS_TT "\">"
         "<Point x=\"960\" y=\"540\" /></Polygon></MotionRegionConfig>"},
        {"29 and extremes", 29, {QPoint(0, 0), QPoint(-2147483647 - 1, 2147483647)},
         "<MotionRegionConfig Sensitivity=\"0.290000\" xmlns=\"" NS_AN "\"><Polygon xmlns=\"" NS_TT "\">"
         "<Point x=\"0\" y=\"0\" /><Point x=\"-2147483648\" y=\"2147483647\" /></Polygon></MotionRegionConfig>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char* text = motionRegionBuild(c.sens, c.points);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.expect);
        free(text);
    }
}

TEST(MotionRegionConfig, ThousandVerticesOfWidestNumbersFitAndReadBack)
{
    QList<QPoint> pts;
    for (int i = 0; i < 1000; i++)
        pts.append(QPoint(-2147483647 - 1, -2147483647 - 1 + i));
    char* text = motionRegionBuild(100, pts);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(strstr(text, "</Polygon></MotionRegionConfig>"), nullptr);
    int sens = -1;
    QList<QPoint> back;
    EXPECT_EQ(motionRegionParse(text, &sens, &back), 1);
    EXPECT_EQ(sens, 100);
    EXPECT_EQ(back, pts);
    free(text);
}

TEST(MotionRegionConfig, WriteReplacesEveryRegionElementOrAppendsOne)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> names;     // elements before
        std::vector<int> expectRegion;      // per element after: 1 holds the new text
    };
    const Case cases[] = {
        {"empty list gets one", {}, {1}},
        {"other element kept, region appended", {"Layout"}, {0, 1}},
        {"region replaced in place", {"Layout", "MotionRegion", "Extra"}, {0, 1, 0}},
        {"prefixed name and case ignored", {"tt:motionregion"}, {1}},
        {"two region elements both replaced", {"MotionRegion", "MotionRegion"}, {1, 1}},
    };
    const QList<QPoint> pts = {QPoint(3, 4)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ONVIF_ElementItem* list = NULL;
        for (const char* n : c.names) {
            ONVIF_ElementItem* e = onvif_add_ElementItem(&list);
            text_copy(e->Name, sizeof(e->Name), n);
            e->Any = strdup("<Old/>");
            e->AnyFlag = 1;
        }
        EXPECT_EQ(motionRegionWrite(&list, 20, pts), 1);
        size_t i = 0;
        for (ONVIF_ElementItem* e = list; e; e = e->next, i++) {
            ASSERT_LT(i, c.expectRegion.size());
            ASSERT_TRUE(e->AnyFlag);
            ASSERT_NE(e->Any, nullptr);
            const bool isNew = strstr(e->Any, "<Point x=\"3\" y=\"4\" />") != nullptr;
            EXPECT_EQ(isNew, c.expectRegion[i] == 1) << e->Name;
        }
        EXPECT_EQ(i, c.expectRegion.size());
        onvif_free_ElementItems(&list);
    }
}

TEST(MotionRegionConfig, FindRuleByTypeIgnoringCaseAndPrefix)
{
    ONVIF_Config* rules = NULL;
    const char* types[] = {"tt:CellMotionDetector", "tt:motionregiondetector", "MotionRegionDetector"};
    for (const char* t : types)
        text_copy(onvif_add_Config(&rules)->Type, ONVIF_NAME_LEN, t);
    ONVIF_Config* hit = motionRegionFindRule(rules);
    ASSERT_NE(hit, nullptr);
    EXPECT_STREQ(hit->Type, "tt:motionregiondetector");
    EXPECT_EQ(motionRegionFindRule(rules->next->next->next), nullptr);
    ONVIF_Config one = {};
    text_copy(one.Type, sizeof(one.Type), "CellMotionDetector");
    EXPECT_EQ(motionRegionFindRule(&one), nullptr);
    onvif_free_Configs(&rules);
}

}  // namespace
