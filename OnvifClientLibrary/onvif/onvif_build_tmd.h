#pragma once
// Body writers of the device IO requests that carry more than one token: relay settings and
// options, digital input idle states, serial port settings and serial commands.
//
// The conventions of onvif_build_trt.h hold: each writer appends at buf with len bytes of
// room (the NUL included) and returns the bytes it wrote, -1 when the text does not fit (the
// caller sends nothing and reports "Request too large"), or ONVIF_ERR_BAD_REQUEST for a
// missing record, a negative DelayTime or a value XML cannot carry. Values are XML-escaped;
// numbers never follow the process locale. Optional elements go out only with their bit.
#include "onvif_device.h"
#include "onvif_pkt.h"
#include "onvif_tmd_types.h"

// SerialData (String or Binary by its form, with its bit), TimeOut, DataLength and Delimiter,
// each with its bit.
void build_SerialData_pkt(ONVIF_PKT_BUF* b, const ONVIF_SerialData* data);

int build_tmd_GetRelayOutputOptions_xml(char* buf, int len, ONVIF_DEVICE* device,
                                        tmd_GetRelayOutputOptions_REQ* p_req);
int build_tmd_SetRelayOutputSettings_xml(char* buf, int len, ONVIF_DEVICE* device,
                                         tmd_SetRelayOutputSettings_REQ* p_req);
int build_tmd_GetDigitalInputConfigurationOptions_xml(char* buf, int len, ONVIF_DEVICE* device,
                                                      tmd_GetDigitalInputConfigurationOptions_REQ* p_req);
// One DigitalInputs element per list item, IdleState with the item's bit.
int build_tmd_SetDigitalInputConfigurations_xml(char* buf, int len, ONVIF_DEVICE* device,
                                                tmd_SetDigitalInputConfigurations_REQ* p_req);
// The port's values inside a SerialPortConfiguration element that names the port (token and
// type attributes), StopBit with one decimal.
int build_tmd_SetSerialPortConfiguration_xml(char* buf, int len, ONVIF_DEVICE* device,
                                             tmd_SetSerialPortConfiguration_REQ* p_req);
int build_tmd_SendReceiveSerialCommand_xml(char* buf, int len, ONVIF_DEVICE* device,
                                           tmd_SendReceiveSerialCommand_REQ* p_req);
