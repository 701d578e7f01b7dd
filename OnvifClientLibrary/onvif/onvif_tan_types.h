#pragma once
// Request and response records of the analytics (ver20) operations: rules and analytics
// modules of one video analytics configuration, their descriptions and options.
#include <stdint.h>
#include "onvif_types.h"
#include "onvif_cap_types.h"

#define TAN_MAX_NAMES 10                // rule / module names of one delete request
#define TAN_MAX_SCHEMA_LOCATIONS 10
#define TAN_RULE_SCHEMA_LEN 256
#define TAN_MODULE_SCHEMA_LEN 128
#define TAN_TYPE_LEN 128
#define TAN_NAMESPACE_ATTR_LEN 256

// ---- descriptions ----

struct ONVIF_ItemDescription
{
    ONVIF_ItemDescription* next;
    char Name[ONVIF_NAME_LEN];
    char Type[ONVIF_NAME_LEN];
};

struct ONVIF_ItemDescriptionList
{
    ONVIF_ItemDescription* SimpleItemDescription;
    ONVIF_ItemDescription* ElementItemDescription;
};

struct ONVIF_MessageDescription
{
    ONVIF_MessageDescription* next;
    uint32_t SourceFlag : 1;
    uint32_t KeyFlag : 1;
    uint32_t DataFlag : 1;
    uint32_t IsPropertyFlag : 1;
    uint32_t Reserved : 28;
    ONVIF_ItemDescriptionList Source;
    ONVIF_ItemDescriptionList Key;
    ONVIF_ItemDescriptionList Data;
    int32_t IsProperty;
    char ParentTopic[ONVIF_NAME_LEN];
};

struct ONVIF_ConfigDescription
{
    ONVIF_ConfigDescription* next;
    uint32_t fixedFlag : 1;
    uint32_t maxInstancesFlag : 1;
    uint32_t Reserved : 30;
    ONVIF_ItemDescriptionList Parameters;
    ONVIF_MessageDescription* Messages;
    char Name[ONVIF_NAME_LEN];
    int32_t fixed;
    int32_t maxInstances;
};

struct ONVIF_ConfigOptions
{
    ONVIF_ConfigOptions* next;
    uint32_t RuleTypeFlag : 1;
    uint32_t AnalyticsModuleFlag : 1;
    uint32_t Reserved : 30;
    char RuleType[TAN_TYPE_LEN];
    char Name[ONVIF_NAME_LEN];
    char Type[ONVIF_NAME_LEN];
    char AnalyticsModule[ONVIF_NAME_LEN];
    char* any;                          // the children as XML text; owned by the item
};

struct ONVIF_AnalyticsModuleOptions
{
    ONVIF_AnalyticsModuleOptions* next;
    char Type[TAN_TYPE_LEN];
};

struct ONVIF_MetadataInfo
{
    ONVIF_MetadataInfo* next;
    uint32_t NamespaceFlag : 1;
    uint32_t Reserved : 31;
    char Type[TAN_TYPE_LEN];
    char Namespace[TAN_NAMESPACE_ATTR_LEN]; // the declaration that stood first, name="value"
    char* any;                          // the content as XML text; owned by the item
};

// ---- requests ----
// GetSupportedRules, GetRules, GetAnalyticsModules, GetSupportedAnalyticsModules,
// GetAnalyticsModuleOptions and GetSupportedMetadata take the template records of
// onvif_req_types.h.

struct tan_CreateRules_REQ
{
    char ConfigurationToken[ONVIF_TOKEN_LEN];
    ONVIF_Config* Rule;                 // written in list order; not owned
};
struct tan_ModifyRules_REQ : tan_CreateRules_REQ {};

struct tan_DeleteRules_REQ
{
    char ConfigurationToken[ONVIF_TOKEN_LEN];
    int32_t RuleName_count;             // at most TAN_MAX_NAMES are written; < 0 writes none
    char RuleName[TAN_MAX_NAMES][ONVIF_NAME_LEN];
};

struct tan_CreateAnalyticsModules_REQ
{
    char ConfigurationToken[ONVIF_TOKEN_LEN];
    ONVIF_Config* AnalyticsModule;      // written in list order; not owned
};
struct tan_ModifyAnalyticsModules_REQ : tan_CreateAnalyticsModules_REQ {};

struct tan_DeleteAnalyticsModules_REQ
{
    char ConfigurationToken[ONVIF_TOKEN_LEN];
    int32_t AnalyticsModuleName_count;  // at most TAN_MAX_NAMES are written; < 0 writes none
    char AnalyticsModuleName[TAN_MAX_NAMES][ONVIF_NAME_LEN];
};

struct tan_GetRuleOptions_REQ
{
    uint32_t RuleTypeFlag : 1;
    uint32_t Reserved : 31;
    char RuleType[TAN_TYPE_LEN];
    char ConfigurationToken[ONVIF_TOKEN_LEN];
};

// ---- responses ----

struct tan_GetServiceCapabilities_RES
{
    ONVIF_AnalyticsCapabilities Capabilities;
};

struct tan_GetSupportedRules_RES
{
    uint32_t LimitFlag : 1;
    uint32_t Reserved : 31;
    uint32_t RuleContentSchemaLocation_count;
    char RuleContentSchemaLocation[TAN_MAX_SCHEMA_LOCATIONS][TAN_RULE_SCHEMA_LEN];
    ONVIF_ConfigDescription* RuleDescription;
    int32_t Limit;
};

struct tan_GetRules_RES
{
    ONVIF_Config* Rule;
};

struct tan_GetAnalyticsModules_RES
{
    ONVIF_Config* AnalyticsModule;
};

struct tan_GetSupportedAnalyticsModules_RES
{
    uint32_t AnalyticsModuleContentSchemaLocation_count;
    char AnalyticsModuleContentSchemaLocation[TAN_MAX_SCHEMA_LOCATIONS][TAN_MODULE_SCHEMA_LEN];
    ONVIF_ConfigDescription* AnalyticsModuleDescription;
};

struct tan_GetRuleOptions_RES
{
    ONVIF_ConfigOptions* RuleOptions;
};

struct tan_GetAnalyticsModuleOptions_RES
{
    ONVIF_AnalyticsModuleOptions* Options;
};

struct tan_GetSupportedMetadata_RES
{
    ONVIF_MetadataInfo* AnalyticsModule;
};

// One vertex of a motion region, in pixels of the video source.
struct ONVIF_RegionPoint
{
    int32_t x;
    int32_t y;
};
