#pragma once
// Request and response records of the thermal operations: a video source's thermal
// configuration (colour palette, polarity, non-uniformity correction table, cooler) and its
// radiometry parameters.
#include <stdint.h>
#include "onvif_types.h"
#include "onvif_cap_types.h"

#define TTH_PALETTE_TYPE_LEN 32

// Also the item of the palettes a source offers.
struct ONVIF_ColorPalette
{
    ONVIF_ColorPalette* next;
    char Name[ONVIF_NAME_LEN];
    char token[ONVIF_TOKEN_LEN];
    char Type[TTH_PALETTE_TYPE_LEN];
};

// Also the item of the tables a source offers.
struct ONVIF_NUCTable
{
    ONVIF_NUCTable* next;
    uint32_t LowTemperatureFlag : 1;
    uint32_t HighTemperatureFlag : 1;
    uint32_t Reserved : 30;
    char Name[ONVIF_NAME_LEN];
    char token[ONVIF_TOKEN_LEN];
    float LowTemperature;
    float HighTemperature;
};

struct ONVIF_Cooler
{
    uint32_t RunTimeFlag : 1;
    uint32_t Reserved : 31;
    int32_t Enabled;                    // 0 / 1
    float RunTime;
};

struct ONVIF_ThermalConfigurationBody
{
    uint32_t NUCTableFlag : 1;
    uint32_t CoolerFlag : 1;
    uint32_t Reserved : 30;
    ONVIF_ColorPalette ColorPalette;    // ColorPalette.next is not read
    ONVIF_Polarity Polarity;
    ONVIF_NUCTable NUCTable;            // NUCTable.next is not read
    ONVIF_Cooler Cooler;
};

// One source's configuration; also the item of the GetConfigurations list.
struct ONVIF_ThermalConfiguration
{
    ONVIF_ThermalConfiguration* next;
    char token[ONVIF_TOKEN_LEN];        // the video source
    ONVIF_ThermalConfigurationBody Configuration;
};

struct ONVIF_RadiometryGlobalParameters
{
    uint32_t RelativeHumidityFlag : 1;
    uint32_t AtmosphericTemperatureFlag : 1;
    uint32_t AtmosphericTransmittanceFlag : 1;
    uint32_t ExtOpticsTemperatureFlag : 1;
    uint32_t ExtOpticsTransmittanceFlag : 1;
    uint32_t Reserved : 27;
    float ReflectedAmbientTemperature;
    float Emissivity;
    float DistanceToObject;
    float RelativeHumidity;
    float AtmosphericTemperature;
    float AtmosphericTransmittance;
    float ExtOpticsTemperature;
    float ExtOpticsTransmittance;
};

struct ONVIF_RadiometryConfiguration
{
    uint32_t RadiometryGlobalParametersFlag : 1;
    uint32_t Reserved : 31;
    ONVIF_RadiometryGlobalParameters RadiometryGlobalParameters;
};

struct ONVIF_RadiometryGlobalParameterOptions
{
    uint32_t RelativeHumidityFlag : 1;
    uint32_t AtmosphericTemperatureFlag : 1;
    uint32_t AtmosphericTransmittanceFlag : 1;
    uint32_t ExtOpticsTemperatureFlag : 1;
    uint32_t ExtOpticsTransmittanceFlag : 1;
    uint32_t Reserved : 27;
    ONVIF_FloatRange ReflectedAmbientTemperature;
    ONVIF_FloatRange Emissivity;
    ONVIF_FloatRange DistanceToObject;
    ONVIF_FloatRange RelativeHumidity;
    ONVIF_FloatRange AtmosphericTemperature;
    ONVIF_FloatRange AtmosphericTransmittance;
    ONVIF_FloatRange ExtOpticsTemperature;
    ONVIF_FloatRange ExtOpticsTransmittance;
};

// ---- requests ----
// GetConfiguration, GetConfigurationOptions and the two radiometry getters carry only the
// VideoSourceToken (onvif_req_types.h).

struct tth_SetConfiguration_REQ
{
    char VideoSourceToken[ONVIF_TOKEN_LEN];
    ONVIF_ThermalConfigurationBody Configuration;
};

struct tth_SetRadiometryConfiguration_REQ
{
    char VideoSourceToken[ONVIF_TOKEN_LEN];
    ONVIF_RadiometryConfiguration Configuration;
};

// ---- responses ----

struct tth_GetServiceCapabilities_RES
{
    ONVIF_ThermalCapabilities Capabilities;
};

// The list head comes first: the dispatcher clears it before reading.
struct tth_GetConfigurations_RES
{
    ONVIF_ThermalConfiguration* Configurations;
};

struct tth_GetConfiguration_RES
{
    ONVIF_ThermalConfigurationBody Configuration;
};

// The dispatcher zeroes the record before reading: free the lists of an earlier answer first
// (onvif_free_ColorPalettes, onvif_free_NUCTables).
struct tth_GetConfigurationOptions_RES
{
    uint32_t CoolerOptionsFlag : 1;
    uint32_t Reserved : 31;
    ONVIF_ColorPalette* ColorPalette;
    ONVIF_NUCTable* NUCTable;
    int32_t CoolerOptionsEnabled;       // 0 / 1
};

struct tth_GetRadiometryConfiguration_RES
{
    ONVIF_RadiometryConfiguration Configuration;
};

struct tth_GetRadiometryConfigurationOptions_RES
{
    ONVIF_RadiometryGlobalParameterOptions RadiometryGlobalParameterOptions;
};
