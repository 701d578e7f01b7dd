// Device IO answers come from any camera: every device IO reader must take any element tree
// without reading or writing out of bounds or leaking, serial data must end up in one owned
// buffer, and what a reader kept must go back out as a whole body or not at all.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz_util.h"
#include "onvif_build_tmd.h"
#include "onvif_device.h"
#include "onvif_parse_tmd.h"

// Feeds one element tree to the device IO readers in turn, each filling its own zeroed result.
// Relay outputs, digital inputs, the serial port configuration and serial data are then copied
// into requests and written to one shared buffer, which is checked before the next write replaces
// it. The requests borrow pointers from the results they were copied from, so a result is released
// only after its last body is built.
static void fuzz_answer(XML_NODE* root)
{
    static char out[OUT_LEN];

    tmd_GetServiceCapabilities_RES caps = {};
    onvif_parse_tmd_GetServiceCapabilities(root, &caps);

    tmd_GetRelayOutputs_RES relays = {};
    onvif_parse_tmd_GetRelayOutputs(root, &relays);
    // The reader's return value is not consulted, so even after a failed read the list must be
    // empty or fit to walk and free.
    for (ONVIF_RelayOutput* r = relays.RelayOutputs; r; r = r->next) {
        check_text(r->token, sizeof(r->token));
        tmd_SetRelayOutputSettings_REQ req;
        memset(&req, 0, sizeof(req));
        req.RelayOutput = *r;
        check_body(build_tmd_SetRelayOutputSettings_xml(out, OUT_LEN, NULL, &req), out);
    }
    onvif_free_RelayOutputs(&relays.RelayOutputs);

    tmd_GetRelayOutputOptions_RES options = {};
    onvif_parse_tmd_GetRelayOutputOptions(root, &options);
    for (ONVIF_RelayOutputOptions* o = options.RelayOutputOptions; o; o = o->next) {
        check_text(o->token, sizeof(o->token));
        check_text(o->DelayTimes, sizeof(o->DelayTimes));
    }
    onvif_free_RelayOutputOptions(&options.RelayOutputOptions);

    tmd_GetDigitalInputs_RES inputs = {};
    onvif_parse_tmd_GetDigitalInputs(root, &inputs);
    // The request borrows the list head, so its body has to be built before the free below. An
    // empty list goes through the writer too.
    tmd_SetDigitalInputConfigurations_REQ set = {inputs.DigitalInputs};
    check_body(build_tmd_SetDigitalInputConfigurations_xml(out, OUT_LEN, NULL, &set), out);
    onvif_free_DigitalInputs(&inputs.DigitalInputs);

    tmd_GetDigitalInputConfigurationOptions_RES idle = {};
    onvif_parse_tmd_GetDigitalInputConfigurationOptions(root, &idle);

    tmd_GetSerialPorts_RES ports = {};
    onvif_parse_tmd_GetSerialPorts(root, &ports);
    onvif_free_SerialPorts(&ports.SerialPorts);

    tmd_GetSerialPortConfiguration_RES cfg = {};
    onvif_parse_tmd_GetSerialPortConfiguration(root, &cfg);
    tmd_SetSerialPortConfiguration_REQ port = {};
    port.SerialPortConfiguration = cfg.SerialPortConfiguration;
    check_body(build_tmd_SetSerialPortConfiguration_xml(out, OUT_LEN, NULL, &port), out);

    tmd_GetSerialPortConfigurationOptions_RES port_options = {};
    onvif_parse_tmd_GetSerialPortConfigurationOptions(root, &port_options);
    // A full list, with count equal to ONVIF_MAX_LIST_ITEMS, is still valid; only a larger count
    // aborts.
    if (port_options.SerialPortOptions.ParityBitList.count > ONVIF_MAX_LIST_ITEMS)
        abort();

    tmd_SendReceiveSerialCommand_RES serial = {};
    onvif_parse_tmd_SendReceiveSerialCommand(root, &serial);
    // Data without its flag aborts, while a set flag with null data passes.
    if (serial.SerialData.data && !serial.SerialData.SerialDataFlag)
        abort();
    tmd_SendReceiveSerialCommand_REQ cmd = {};
    // This copies the struct but shares the data pointer. Only serial is freed, because freeing
    // cmd as well would release the same buffer twice.
    cmd.SerialData = serial.SerialData;
    check_body(build_tmd_SendReceiveSerialCommand_xml(out, OUT_LEN, NULL, &cmd), out);
    onvif_free_SerialData(&serial.SerialData);
}
