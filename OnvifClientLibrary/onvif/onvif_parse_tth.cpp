/*
 * Copies the XML nodes of thermal service answers into fixed records and lists. The answer
 * functions find the wrapping element and pass it to the record readers, which fetch attributes
 * and child elements by name through the shared helpers. A result of 0 refuses the answer, as for
 * a missing wrapper or a token that was not taken whole; other absent fields are passed over.
 * Presence flags are set here but not cleared, so a record has to arrive zeroed for them to mean
 * anything. The radiometry readers walk one name table in step with arrays of field addresses.
 */
#include "onvif_parse_tth.h"

#include <string.h>

#include "onvif_device.h"
#include "onvif_enum.h"
#include "onvif_parse_cap.h"
#include "onvif_parse_common.h"

// Only the token decides the result; Type and Name are read unchecked, so a palette lacking them
// still counts.
int onvif_parse_ColorPalette(XML_NODE* node, ONVIF_ColorPalette* palette)
{
    if (!onvif_get_whole_attr(node, "token", palette->token, sizeof(palette->token)))
        return 0;
    onvif_get_attr_text(node, "Type", palette->Type, sizeof(palette->Type));
    onvif_get_text(node, "Name", palette->Name, sizeof(palette->Name));
    return 1;
}

int onvif_parse_NUCTable(XML_NODE* node, ONVIF_NUCTable* table)
{
    if (!onvif_get_whole_attr(node, "token", table->token, sizeof(table->token)))
        return 0;
    // The flag separates a reported limit of 0 from an absent attribute.
    if (onvif_get_attr_float(node, "LowTemperature", &table->LowTemperature))
        table->LowTemperatureFlag = 1;
    if (onvif_get_attr_float(node, "HighTemperature", &table->HighTemperature))
        table->HighTemperatureFlag = 1;
    onvif_get_text(node, "Name", table->Name, sizeof(table->Name));
    return 1;
}

// Cannot fail, as both values are optional; the configuration reader below drops the result.
int onvif_parse_Cooler(XML_NODE* node, ONVIF_Cooler* cooler)
{
    onvif_get_bool(node, "Enabled", &cooler->Enabled);
    if (onvif_get_float(node, "RunTime", &cooler->RunTime))
        cooler->RunTimeFlag = 1;
    return 1;
}

// Each child may be missing, but a palette or table that is present with a refused token fails the
// whole configuration. Fields read before that point stay filled.
int onvif_parse_ThermalConfiguration(XML_NODE* node, ONVIF_ThermalConfigurationBody* cfg)
{
    XML_NODE* n;
    // The palette gets no presence flag, so its absence shows only as an untouched record.
    if ((n = xml_node_soap_get(node, "ColorPalette")) != NULL && !onvif_parse_ColorPalette(n, &cfg->ColorPalette))
        return 0;
    const char* t = onvif_child_text(node, "Polarity");
    if (t)
        cfg->Polarity = onvif_StringToPolarity(t);
    if ((n = xml_node_soap_get(node, "NUCTable")) != NULL) {
        if (!onvif_parse_NUCTable(n, &cfg->NUCTable))
            return 0;
        cfg->NUCTableFlag = 1;
    }
    if ((n = xml_node_soap_get(node, "Cooler")) != NULL) {
        onvif_parse_Cooler(n, &cfg->Cooler);
        cfg->CoolerFlag = 1;
    }
    return 1;
}

int onvif_parse_ThermalConfigurationOptions(XML_NODE* node, tth_GetConfigurationOptions_RES* options)
{
    if (!onvif_parse_list<ONVIF_ColorPalette>(node, "ColorPalette", &options->ColorPalette, onvif_add_ColorPalette,
                                              onvif_free_ColorPalettes, onvif_parse_ColorPalette) ||
        !onvif_parse_list<ONVIF_NUCTable>(node, "NUCTable", &options->NUCTable, onvif_add_NUCTable,
                                          onvif_free_NUCTables, onvif_parse_NUCTable)) {
        // If NUCTable failed, the palettes are already filled, so both lists are released rather
        // than handing back half an answer.
        onvif_free_ColorPalettes(&options->ColorPalette);
        onvif_free_NUCTables(&options->NUCTable);
        return 0;
    }
    XML_NODE* n = xml_node_soap_get(node, "CoolerOptions");
    if (n) {
        onvif_get_bool(n, "Enabled", &options->CoolerOptionsEnabled);
        // Set for the element itself, even when it holds no Enabled.
        options->CoolerOptionsFlag = 1;
    }
    return 1;
}

// The eight parameters in record order: element name, and the bit of the optional ones.
struct RadiometryParam
{
    const char* name;
    int bit;                            // -1: always there
};
// The row index is also the index into values and ranges in the two readers below, so an inserted
// or moved row needs the same change in both arrays. Row 3 has bit 0 and row 7 has bit 4.
static const RadiometryParam k_params[] = {
    {"ReflectedAmbientTemperature", -1}, {"Emissivity", -1}, {"DistanceToObject", -1},
    {"RelativeHumidity", 0}, {"AtmosphericTemperature", 1}, {"AtmosphericTransmittance", 2},
    {"ExtOpticsTemperature", 3}, {"ExtOpticsTransmittance", 4},
};

// Sets the presence bits of the optional parameters named by bits (bit n: k_params[3 + n]).
template <class T> static void set_optional_bits(T* r, uint32_t bits)
{
    // A template because both radiometry records carry the same flag names. For example, bits of
    // 18 is 2 + 16 and sets AtmosphericTemperatureFlag and ExtOpticsTransmittanceFlag.
    if (bits & 1u)
        r->RelativeHumidityFlag = 1;
    if (bits & 2u)
        r->AtmosphericTemperatureFlag = 1;
    if (bits & 4u)
        r->AtmosphericTransmittanceFlag = 1;
    if (bits & 8u)
        r->ExtOpticsTemperatureFlag = 1;
    if (bits & 16u)
        r->ExtOpticsTransmittanceFlag = 1;
}

int onvif_parse_RadiometryGlobalParameters(XML_NODE* node, ONVIF_RadiometryGlobalParameters* params)
{
    // Same order as k_params. All entries are float pointers, so the compiler would not notice a
    // swap that stores one parameter in another's field.
    float* values[] = {&params->ReflectedAmbientTemperature, &params->Emissivity, &params->DistanceToObject,
                       &params->RelativeHumidity, &params->AtmosphericTemperature,
                       &params->AtmosphericTransmittance, &params->ExtOpticsTemperature,
                       &params->ExtOpticsTransmittance};
    uint32_t bits = 0;
    // A missing parameter does not fail the record. The test for bit >= 0 keeps the required rows
    // out of the shift, where -1 would be undefined. AtmosphericTemperature, row 4 with bit 1,
    // adds 2 to bits.
    for (size_t i = 0; i < sizeof(k_params) / sizeof(k_params[0]); i++)
        if (onvif_get_float(node, k_params[i].name, values[i]) && k_params[i].bit >= 0)
            bits |= 1u << k_params[i].bit;
    set_optional_bits(params, bits);
    return 1;
}

int onvif_parse_RadiometryGlobalParameterOptions(XML_NODE* node, ONVIF_RadiometryGlobalParameterOptions* options)
{
    ONVIF_FloatRange* ranges[] = {&options->ReflectedAmbientTemperature, &options->Emissivity,
                                  &options->DistanceToObject, &options->RelativeHumidity,
                                  &options->AtmosphericTemperature, &options->AtmosphericTransmittance,
                                  &options->ExtOpticsTemperature, &options->ExtOpticsTransmittance};
    uint32_t bits = 0;
    for (size_t i = 0; i < sizeof(k_params) / sizeof(k_params[0]); i++) {
        XML_NODE* n = xml_node_soap_get(node, k_params[i].name);
        if (!n)
            continue;
        // The result is not looked at: the presence of the element alone sets the bit.
        onvif_parse_FloatRange(n, ranges[i]);
        if (k_params[i].bit >= 0)
            bits |= 1u << k_params[i].bit;
    }
    set_optional_bits(options, bits);
    return 1;
}

int onvif_parse_tth_GetServiceCapabilities(XML_NODE* p_node, tth_GetServiceCapabilities_RES* p_res)
{
    return onvif_parse_service_capabilities(p_node, &p_res->Capabilities, onvif_parse_tth_Capabilities);
}

// An item with a token but no Configuration is kept; a Configuration that is present must parse.
static int parse_configuration_item(XML_NODE* node, ONVIF_ThermalConfiguration* item)
{
    if (!onvif_get_whole_attr(node, "token", item->token, sizeof(item->token)))
        return 0;
    XML_NODE* n = xml_node_soap_get(node, "Configuration");
    return !n || onvif_parse_ThermalConfiguration(n, &item->Configuration);
}

int onvif_parse_tth_GetConfigurations(XML_NODE* p_node, tth_GetConfigurations_RES* p_res)
{
    return onvif_parse_list<ONVIF_ThermalConfiguration>(p_node, "Configurations", &p_res->Configurations,
                                                        onvif_add_ThermalConfiguration,
                                                        onvif_free_ThermalConfigurations, parse_configuration_item);
}

int onvif_parse_tth_GetConfiguration(XML_NODE* p_node, tth_GetConfiguration_RES* p_res)
{
    XML_NODE* n = xml_node_soap_get(p_node, "Configuration");
    if (!n || !onvif_parse_ThermalConfiguration(n, &p_res->Configuration)) {
        // The parse may have stopped at the NUC table with the palette already copied; clearing
        // removes such leftovers.
        memset(p_res, 0, sizeof(*p_res));
        return 0;
    }
    return 1;
}

int onvif_parse_tth_GetConfigurationOptions(XML_NODE* p_node, tth_GetConfigurationOptions_RES* p_res)
{
    XML_NODE* n = onvif_record_or_inline(p_node, "ConfigurationOptions");
    return n ? onvif_parse_ThermalConfigurationOptions(n, p_res) : 0;
}

int onvif_parse_tth_GetRadiometryConfiguration(XML_NODE* p_node, tth_GetRadiometryConfiguration_RES* p_res)
{
    XML_NODE* cfg = xml_node_soap_get(p_node, "Configuration");
    if (!cfg)
        return 0;
    XML_NODE* n = xml_node_soap_get(cfg, "RadiometryGlobalParameters");
    // A configuration without radiometry parameters is still a good answer; the flag tells the two
    // cases apart.
    if (n) {
        onvif_parse_RadiometryGlobalParameters(n, &p_res->Configuration.RadiometryGlobalParameters);
        p_res->Configuration.RadiometryGlobalParametersFlag = 1;
    }
    return 1;
}

int onvif_parse_tth_GetRadiometryConfigurationOptions(XML_NODE* p_node,
                                                      tth_GetRadiometryConfigurationOptions_RES* p_res)
{
    XML_NODE* cfg = xml_node_soap_get(p_node, "ConfigurationOptions");
    if (!cfg)
        return 0;
    XML_NODE* n = xml_node_soap_get(cfg, "RadiometryGlobalParameterOptions");
    // No flag is set here, so a missing group returns 1 with the ranges left as they came.
    if (n)
        onvif_parse_RadiometryGlobalParameterOptions(n, &p_res->RadiometryGlobalParameterOptions);
    return 1;
}
