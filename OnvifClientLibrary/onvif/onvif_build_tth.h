#pragma once
// Body writers of the thermal requests that set a source's thermal or radiometry
// configuration.
//
// The conventions of onvif_build_trt.h hold: each writer appends at buf with len bytes of
// room (the NUL included) and returns the bytes it wrote, -1 when the text does not fit (the
// caller sends nothing and reports "Request too large"), or ONVIF_ERR_BAD_REQUEST for a
// missing record or a value XML cannot carry. Values are XML-escaped; floats go out with six
// decimals and a "." whatever the locale. Optional elements go out only with their bit.
#include "onvif_device.h"
#include "onvif_pkt.h"
#include "onvif_tth_types.h"

// ---- types (append to b; the buffer says whether all of it fit) ----
// NUCTable with its token, the temperatures with their bits, and its Name.
void build_NUCTable_pkt(ONVIF_PKT_BUF* b, const ONVIF_NUCTable* table);
// ColorPalette, Polarity, the NUC table with bit 0 and the Cooler with bit 1.
void build_ThermalConfiguration_pkt(ONVIF_PKT_BUF* b, const ONVIF_ThermalConfigurationBody* cfg);
// The three required parameters, then the five optional ones with their bits.
void build_RadiometryGlobalParameters_pkt(ONVIF_PKT_BUF* b, const ONVIF_RadiometryGlobalParameters* p);
// RadiometryGlobalParameters with bit 0; nothing without it.
void build_RadiometryConfiguration_pkt(ONVIF_PKT_BUF* b, const ONVIF_RadiometryConfiguration* cfg);

int build_tth_SetConfiguration_xml(char* buf, int len, ONVIF_DEVICE* device, tth_SetConfiguration_REQ* p_req);
int build_tth_SetRadiometryConfiguration_xml(char* buf, int len, ONVIF_DEVICE* device,
                                             tth_SetRadiometryConfiguration_REQ* p_req);
