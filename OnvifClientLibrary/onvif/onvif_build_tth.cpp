/*
 * Writes the XML bodies of the thermal and radiometry configuration requests. The two request
 * writers refuse a null request, name the video source and wrap a configuration writer, which in
 * turn calls the smaller writers for nested records. Optional values go out only when their flag
 * is set, so a real zero stays distinct from a value not given. Those inner writers return
 * nothing; failures surface in the result of onvif_pkt_finish.
 */
#include "onvif_build_tth.h"

#include "onvif_enum.h"
#include "onvif_util.h"

// Used for elements and attributes alike, so 0.5 goes out as 0.500000 in both.
#define TTH_FLOAT_DECIMALS 6

// <tth:name>value</tth:name> with the value's six decimals.
static void float_elem(ONVIF_PKT_BUF* b, const char* name, float value)
{
    // The formatted text lives in this local array and is copied into the packet within the same
    // statement, so nothing may keep a pointer to it.
    char text[ONVIF_PKT_FLOAT_LEN];
    onvif_pkt_rawf(b, "<tth:%s>%s</tth:%s>", name,
                   onvif_format_float(value, TTH_FLOAT_DECIMALS, text, sizeof(text)), name);
}

void build_NUCTable_pkt(ONVIF_PKT_BUF* b, const ONVIF_NUCTable* table)
{
    // The start tag is left open on purpose: every attribute must be added before the closing
    // bracket is written below.
    onvif_pkt_raw(b, "<tth:NUCTable");
    onvif_pkt_attr(b, "token", table->token);
    if (table->LowTemperatureFlag)
        onvif_pkt_attr_float(b, "LowTemperature", table->LowTemperature, TTH_FLOAT_DECIMALS);
    if (table->HighTemperatureFlag)
        onvif_pkt_attr_float(b, "HighTemperature", table->HighTemperature, TTH_FLOAT_DECIMALS);
    onvif_pkt_raw(b, ">");
    onvif_pkt_elem(b, "tth", "Name", table->Name);
    onvif_pkt_raw(b, "</tth:NUCTable>");
}

// Palette and polarity are written unconditionally, whereas the NUC table and the cooler depend on
// their flags. cfg must not be null.
void build_ThermalConfiguration_pkt(ONVIF_PKT_BUF* b, const ONVIF_ThermalConfigurationBody* cfg)
{
    onvif_pkt_raw(b, "<tth:ColorPalette");
    onvif_pkt_attr(b, "token", cfg->ColorPalette.token);
    onvif_pkt_attr(b, "Type", cfg->ColorPalette.Type);
    onvif_pkt_raw(b, ">");
    onvif_pkt_elem(b, "tth", "Name", cfg->ColorPalette.Name);
    onvif_pkt_raw(b, "</tth:ColorPalette>");
    onvif_pkt_elem(b, "tth", "Polarity", onvif_PolarityToString(cfg->Polarity));
    if (cfg->NUCTableFlag)
        build_NUCTable_pkt(b, &cfg->NUCTable);
    if (cfg->CoolerFlag) {
        onvif_pkt_raw(b, "<tth:Cooler>");
        onvif_pkt_elem(b, "tth", "Enabled", onvif_pkt_bool_text(cfg->Cooler.Enabled));
        // The run time has its own flag inside the cooler record, so a cooler can be sent with
        // just its enabled state.
        if (cfg->Cooler.RunTimeFlag)
            float_elem(b, "RunTime", cfg->Cooler.RunTime);
        onvif_pkt_raw(b, "</tth:Cooler>");
    }
}

// The first three values are always sent and the other five only when flagged. No range is
// checked, so values go out as the caller set them.
void build_RadiometryGlobalParameters_pkt(ONVIF_PKT_BUF* b, const ONVIF_RadiometryGlobalParameters* p)
{
    float_elem(b, "ReflectedAmbientTemperature", p->ReflectedAmbientTemperature);
    float_elem(b, "Emissivity", p->Emissivity);
    float_elem(b, "DistanceToObject", p->DistanceToObject);
    if (p->RelativeHumidityFlag)
        float_elem(b, "RelativeHumidity", p->RelativeHumidity);
    if (p->AtmosphericTemperatureFlag)
        float_elem(b, "AtmosphericTemperature", p->AtmosphericTemperature);
    if (p->AtmosphericTransmittanceFlag)
        float_elem(b, "AtmosphericTransmittance", p->AtmosphericTransmittance);
    if (p->ExtOpticsTemperatureFlag)
        float_elem(b, "ExtOpticsTemperature", p->ExtOpticsTemperature);
    if (p->ExtOpticsTransmittanceFlag)
        float_elem(b, "ExtOpticsTransmittance", p->ExtOpticsTransmittance);
}

// Without the flag nothing is written, and the request then carries an empty configuration element
// instead of being refused.
void build_RadiometryConfiguration_pkt(ONVIF_PKT_BUF* b, const ONVIF_RadiometryConfiguration* cfg)
{
    if (!cfg->RadiometryGlobalParametersFlag)
        return;
    onvif_pkt_raw(b, "<tth:RadiometryGlobalParameters>");
    build_RadiometryGlobalParameters_pkt(b, &cfg->RadiometryGlobalParameters);
    onvif_pkt_raw(b, "</tth:RadiometryGlobalParameters>");
}

int build_tth_SetConfiguration_xml(char* buf, int len, ONVIF_DEVICE*, tth_SetConfiguration_REQ* p_req)
{
    if (!p_req)
        return onvif_pkt_refuse(buf, len);
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_raw(&b, "<tth:SetConfiguration>");
    onvif_pkt_elem(&b, "tth", "VideoSourceToken", p_req->VideoSourceToken);
    onvif_pkt_raw(&b, "<tth:Configuration>");
    build_ThermalConfiguration_pkt(&b, &p_req->Configuration);
    onvif_pkt_raw(&b, "</tth:Configuration></tth:SetConfiguration>");
    return onvif_pkt_finish(&b, 1);
}

// Follows the same steps as the thermal request, and the video source token again comes before the
// configuration.
int build_tth_SetRadiometryConfiguration_xml(char* buf, int len, ONVIF_DEVICE*,
                                             tth_SetRadiometryConfiguration_REQ* p_req)
{
    if (!p_req)
        return onvif_pkt_refuse(buf, len);
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_raw(&b, "<tth:SetRadiometryConfiguration>");
    onvif_pkt_elem(&b, "tth", "VideoSourceToken", p_req->VideoSourceToken);
    onvif_pkt_raw(&b, "<tth:Configuration>");
    build_RadiometryConfiguration_pkt(&b, &p_req->Configuration);
    onvif_pkt_raw(&b, "</tth:Configuration></tth:SetRadiometryConfiguration>");
    return onvif_pkt_finish(&b, 1);
}
