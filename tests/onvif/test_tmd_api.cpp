// The device IO, thermal and provisioning entry functions against the canned device: the
// services' addresses come from a GetServices answer, each request goes there with its action
// and the body the device reads, and the answers come back filled. Run through
// scripts/netns.sh.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "canned_fixture.h"
#include "fixture_file.h"
#include "onvif_api.h"
#include "onvif_api_ops.h"
#include "onvif_device.h"

namespace tmd_api {

class DioApi : public CannedDeviceTest {
protected:
    // The one request of op: its path, action and body.
    void expect_sent(const std::string& op, const char* path, const std::string& action, const std::string& body)
    {
        // Wants exactly one request of this operation, so an operation may be called only once in
        // a test before it is checked here. The action is compared whole. The body is searched
        // with its s:Body tags around it, so extra content before or after the expected element
        // also fails.
        auto sent = requests_of(op);
        ASSERT_EQ(1u, sent.size()) << op;
        EXPECT_EQ(path, sent[0].uri);
        EXPECT_EQ(action, sent[0].action);
        EXPECT_NE(std::string::npos, sent[0].body.find("<s:Body>" + body + "</s:Body>")) << sent[0].body;
    }
};

TEST_F(DioApi, DeviceIoAtTheAddressOfARealGetServices)
{
    // GetServices has to come first: it supplies both the service addresses that the later calls
    // go to and the capabilities checked below.
    cam.set_answer("GetServices", 200, read_fixture("2bad/device-4/device.GetServices.xml"));
    ASSERT_EQ(1, onvif_api_GetServices(dev.get())) << onvif_GetErrString(dev.get());
    ASSERT_EQ(1u, dev->caps.deviceIO.Supported);
    EXPECT_EQ(2, dev->caps.deviceIO.SerialPorts);
    EXPECT_EQ(1u, dev->caps.deviceIO.DigitalInputOptionsFlag);

    cam.set_answer("GetSerialPorts", 200, read_own_fixture("deviceio/deviceio.GetSerialPorts.xml"));
    // The result starts zeroed so that its list head is null before the parser adds ports to it.
    tmd_GetSerialPorts_RES ports{};
    ASSERT_EQ(1, onvif_tmd_GetSerialPorts(dev.get(), nullptr, &ports)) << onvif_GetErrString(dev.get());
    EXPECT_EQ(2, count(ports.SerialPorts));
    // The caller owns the returned list and frees it.
    onvif_free_SerialPorts(&ports.SerialPorts);
    expect_sent("GetSerialPorts", "/onvif/DeviceIO", "http://www.onvif.org/ver10/deviceio/wsdl/GetSerialPorts",
                "<tmd:GetSerialPorts />");

    cam.set_answer("SendReceiveSerialCommand", 200, read_own_fixture("deviceio/deviceio.SendReceiveSerialCommand.xml"));
    tmd_SendReceiveSerialCommand_REQ cmd{};
    strcpy(cmd.Token, "SerialPort_1");
    // Eight bytes hold the seven characters of "STATUS?" and the terminating zero, so the strcpy
    // below just fits; a longer command needs a larger size. The string kind makes the writer use
    // a tmd:String element.
    ASSERT_EQ(1, onvif_alloc_SerialData(&cmd.SerialData, ONVIF_SERIAL_DATA_STRING, 8));
    strcpy(cmd.SerialData.data, "STATUS?");
    // The data is optional in the request, so it is flagged as present in addition to being
    // allocated.
    cmd.SerialData.SerialDataFlag = 1;
    tmd_SendReceiveSerialCommand_RES res{};
    ASSERT_EQ(1, onvif_tmd_SendReceiveSerialCommand(dev.get(), &cmd, &res)) << onvif_GetErrString(dev.get());
    // The request's buffer stays with the caller after the call and is freed here; the one in the
    // answer is freed separately below.
    onvif_free_SerialData(&cmd.SerialData);
    EXPECT_STREQ("OK 42", res.SerialData.data);
    onvif_free_SerialData(&res.SerialData);
    expect_sent("SendReceiveSerialCommand", "/onvif/DeviceIO",
                "http://www.onvif.org/ver10/deviceio/wsdl/SendReceiveSerialCommand",
                "<tmd:SendReceiveSerialCommand><tmd:Token>SerialPort_1</tmd:Token><tmd:SerialData>"
                "<tmd:String>STATUS?</tmd:String></tmd:SerialData></tmd:SendReceiveSerialCommand>");

    // A fault is a failure and leaves the list empty.
    cam.fail(CannedFault::SoapFault);
    tmd_GetDigitalInputs_RES in{};
    EXPECT_EQ(0, onvif_tmd_GetDigitalInputs(dev.get(), nullptr, &in));
    // The result was zeroed before the call, and a failed call must leave no inputs in it that
    // would need freeing.
    EXPECT_EQ(nullptr, in.DigitalInputs);
}

// One GetServices answer announces both services, and each later request must go to the path of
// its own service: /onvif/Thermal or /onvif/Provisioning.
TEST_F(DioApi, ThermalAndProvisioningAtTheirAddresses)
{
    cam.set_answer("GetServices", 200, read_own_fixture("thermal/device.GetServices.xml"));
    ASSERT_EQ(1, onvif_api_GetServices(dev.get())) << onvif_GetErrString(dev.get());
    ASSERT_EQ(1u, dev->caps.thermal.Supported);
    EXPECT_EQ(1u, dev->caps.thermal.Radiometry);
    ASSERT_EQ(1u, dev->caps.provisioning.Supported);
    // Read from the service's capabilities in the same answer, so no further request is needed for
    // it.
    EXPECT_EQ(30, dev->caps.provisioning.DefaultTimeout);

    cam.set_answer("GetRadiometryConfiguration", 200, read_own_fixture("thermal/thermal.GetRadiometryConfiguration.xml"));
    tth_GetRadiometryConfiguration_REQ rq{};
    strcpy(rq.VideoSourceToken, "VideoSource_1");
    tth_GetRadiometryConfiguration_RES rad{};
    ASSERT_EQ(1, onvif_tth_GetRadiometryConfiguration(dev.get(), &rq, &rad)) << onvif_GetErrString(dev.get());
    // The global parameters are an optional part, so the flag is checked along with the emissivity
    // inside it.
    EXPECT_EQ(1u, rad.Configuration.RadiometryGlobalParametersFlag);
    EXPECT_FLOAT_EQ(0.98f, rad.Configuration.RadiometryGlobalParameters.Emissivity);
    expect_sent("GetRadiometryConfiguration", "/onvif/Thermal",
                "http://www.onvif.org/ver10/thermal/wsdl/GetRadiometryConfiguration",
                "<tth:GetRadiometryConfiguration><tth:VideoSourceToken>VideoSource_1</tth:VideoSourceToken>"
                "</tth:GetRadiometryConfiguration>");

    cam.set_answer("PanMove", 200,
                   "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                   "xmlns:tpv=\"http://www.onvif.org/ver10/provisioning/wsdl\"><s:Body><tpv:PanMoveResponse/>"
                   "</s:Body></s:Envelope>");
    tpv_PanMove_REQ pan{};
    strcpy(pan.VideoSource, "VideoSource_1");
    pan.Direction = ONVIF_PanDirection_Right;
    // The timeout is optional and is sent only with its flag. The number 5 goes out as the XML
    // duration PT5S, meaning five seconds.
    pan.TimeoutFlag = 1;
    pan.Timeout = 5;
    // PanMoveResponse is empty, so null is passed for the result and the return value alone tells
    // success.
    ASSERT_EQ(1, onvif_tpv_PanMove(dev.get(), &pan, nullptr)) << onvif_GetErrString(dev.get());
    expect_sent("PanMove", "/onvif/Provisioning", "http://www.onvif.org/ver10/provisioning/wsdl/PanMove",
                "<tpv:PanMove><tpv:VideoSource>VideoSource_1</tpv:VideoSource><tpv:Direction>Right</tpv:Direction>"
                "<tpv:Timeout>PT5S</tpv:Timeout></tpv:PanMove>");

    cam.set_answer("Stop", 200,
                   "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                   "xmlns:tpv=\"http://www.onvif.org/ver10/provisioning/wsdl\"><s:Body><tpv:StopResponse/>"
                   "</s:Body></s:Envelope>");
    tpv_Stop_REQ stop{};
    strcpy(stop.VideoSource, "VideoSource_1");
    // Stop names only the video source, with no direction, and like PanMove it has no result to
    // fill.
    ASSERT_EQ(1, onvif_tpv_Stop(dev.get(), &stop, nullptr)) << onvif_GetErrString(dev.get());
    expect_sent("Stop", "/onvif/Provisioning", "http://www.onvif.org/ver10/provisioning/wsdl/Stop",
                "<tpv:Stop><tpv:VideoSource>VideoSource_1</tpv:VideoSource></tpv:Stop>");

    cam.set_answer("GetUsage", 200, read_own_fixture("provisioning/provisioning.GetUsage.xml"));
    tpv_GetUsage_REQ uq{};
    strcpy(uq.VideoSource, "VideoSource_1");
    tpv_GetUsage_RES usage{};
    ASSERT_EQ(1, onvif_tpv_GetUsage(dev.get(), &uq, &usage)) << onvif_GetErrString(dev.get());
    EXPECT_EQ(1u, usage.Usage.ZoomFlag);
    EXPECT_EQ(12, usage.Usage.Zoom);
    // An axis missing from the answer keeps its flag at 0, which tells "not reported" apart from a
    // reported count of zero.
    EXPECT_EQ(0u, usage.Usage.RollFlag);
}

} // namespace tmd_api
