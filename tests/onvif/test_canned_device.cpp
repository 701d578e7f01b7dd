// The canned device's per-operation answers: a "service.Operation" key answers that service
// only, a bare operation key every service, and the service key wins over the bare one.
// Run through scripts/netns.sh.
#include "canned_device.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http_parse.h"
#include "net_util.h"
#include "onvif_api.h"
#include "onvif_tr2_types.h"
#include "onvif_trt_types.h"
#include "sys_buf.h"

namespace {

const char* k_one_media2_profile =
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:tr2=\"http://www.onvif.org/ver20/media/wsdl\"><s:Body><tr2:GetProfilesResponse>"
    "<tr2:Profiles token=\"only\" fixed=\"false\"><tr2:Name>set</tr2:Name></tr2:Profiles>"
    "</tr2:GetProfilesResponse></s:Body></s:Envelope>";

struct Row
{
    const char* name;
    std::vector<std::pair<std::string, std::string>> answers;   // key, body ("" = fault)
    int media_ok;           // media (ver10) GetProfiles
    int media2_profiles;    // media2 profiles read, -1 for a failed call
};

class CannedAnswers : public ::testing::TestWithParam<Row> {
protected:
    static void SetUpTestSuite()
    {
        network_init();
        sys_buf_init(400);
        http_msg_buf_init(400);
    }
};

TEST_P(CannedAnswers, KeysPickTheServiceTheyName)
{
    const Row& row = GetParam();
    CannedDevice cam;
    ASSERT_TRUE(cam.start());
    std::string fault = canned_read_file(canned_default_answers() + "/device.UnknownActionFault.xml");
    for (const auto& a : row.answers)
        cam.set_answer(a.first, a.second.empty() ? 500 : 200, a.second.empty() ? fault : a.second);

    ONVIF_DEVICE* dev = (ONVIF_DEVICE*)calloc(1, sizeof(ONVIF_DEVICE));
    onvif_SetDevAddr(dev, "127.0.0.1", cam.port(), 0);
    onvif_SetTimeout(dev, 3000);

    trt_GetProfiles_RES media{};
    EXPECT_EQ(row.media_ok, onvif_trt_GetProfiles(dev, NULL, &media));
    onvif_free_Profiles(&media.Profiles);

    tr2_GetProfiles_RES media2{};
    int ok = onvif_tr2_GetProfiles(dev, NULL, &media2);
    int n = 0;
    for (ONVIF_MediaProfile* p = media2.Profiles; p; p = p->next)
        n++;
    EXPECT_EQ(row.media2_profiles, ok ? n : -1);
    onvif_free_MediaProfiles(&media2.Profiles);

    onvif_free_device(dev);
    free(dev);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CannedAnswers,
    ::testing::Values(
        Row{"no_key_answers_from_the_files", {}, 1, 2},
        Row{"service_key_hits_only_that_service", {{"media2.GetProfiles", ""}}, 1, -1},
        Row{"other_service_key_leaves_media2_alone", {{"media.GetProfiles", ""}}, 0, 2},
        Row{"bare_key_hits_every_service", {{"GetProfiles", ""}}, 0, -1},
        Row{"service_key_wins_over_bare_key",
            {{"GetProfiles", ""}, {"media2.GetProfiles", k_one_media2_profile}}, 0, 1}),
    [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

} // namespace
