/*
 * Plain records for what a PTZ camera reports, with nearly everything stored inline so one block
 * holds a whole entry. Nodes, presets and tours each chain through their own next pointer, and a
 * tour also heads a second list, its spots. A ...Flag bit goes with the member of the same name
 * and tells a value that was given from one left at zero. Range, vector and length definitions
 * must come before this header, because members embed them by value.
 */
#pragma once
// PTZ records held in lists: nodes with their coordinate spaces, presets and preset tours.
// Included by onvif_types.h.
#include <stdint.h>

#define ONVIF_MAX_AUX_COMMANDS 10
#define ONVIF_AUX_COMMAND_LEN 64

struct ONVIF_Space2DDescription
{
    char URI[256];
    ONVIF_FloatRange XRange;
    ONVIF_FloatRange YRange;
};

struct ONVIF_Space1DDescription
{
    char URI[256];
    ONVIF_FloatRange XRange;
};

// The eight presence bits and 24 reserved ones fill one 32-bit word. The eight URI buffers alone
// take 2048 bytes, which counts when a node is put on the stack.
struct ONVIF_PTZSpaces
{
    uint32_t AbsolutePanTiltPositionSpaceFlag : 1;
    uint32_t AbsoluteZoomPositionSpaceFlag : 1;
    uint32_t RelativePanTiltTranslationSpaceFlag : 1;
    uint32_t RelativeZoomTranslationSpaceFlag : 1;
    uint32_t ContinuousPanTiltVelocitySpaceFlag : 1;
    uint32_t ContinuousZoomVelocitySpaceFlag : 1;
    uint32_t PanTiltSpeedSpaceFlag : 1;
    uint32_t ZoomSpeedSpaceFlag : 1;
    uint32_t Reserved : 24;
    ONVIF_Space2DDescription AbsolutePanTiltPositionSpace;
    ONVIF_Space1DDescription AbsoluteZoomPositionSpace;
    ONVIF_Space2DDescription RelativePanTiltTranslationSpace;
    ONVIF_Space1DDescription RelativeZoomTranslationSpace;
    ONVIF_Space2DDescription ContinuousPanTiltVelocitySpace;
    ONVIF_Space1DDescription ContinuousZoomVelocitySpace;
    ONVIF_Space1DDescription PanTiltSpeedSpace;     // cameras send it as a 1D space
    ONVIF_Space1DDescription ZoomSpeedSpace;
};

struct ONVIF_PTZPresetTourSupported
{
    uint32_t Start : 1;                 // operations listed by the node
    uint32_t Stop : 1;
    uint32_t Pause : 1;
    uint32_t Extended : 1;
    uint32_t Reserved : 28;
    int32_t MaximumNumberOfPresetTours;
};

struct ONVIF_PTZNodeExtension
{
    // Read this only after the node's ExtensionFlag: both bits must be set before
    // SupportedPresetTour means anything.
    uint32_t SupportedPresetTourFlag : 1;
    uint32_t Reserved : 31;
    ONVIF_PTZPresetTourSupported SupportedPresetTour;
};

struct ONVIF_PTZNode
{
    ONVIF_PTZNode* next;
    uint32_t NameFlag : 1;
    uint32_t ExtensionFlag : 1;
    uint32_t Reserved : 30;
    char token[ONVIF_TOKEN_LEN];
    char Name[ONVIF_NAME_LEN];
    ONVIF_PTZSpaces SupportedPTZSpaces;
    int32_t MaximumNumberOfPresets;
    int32_t HomeSupported;
    ONVIF_PTZNodeExtension Extension;
    int32_t FixedHomePosition;
    int32_t GeoMove;
    // Bounds the rows in use below: with 3, rows 0 to 2 hold text, each at most 63 characters and
    // its NUL.
    uint32_t AuxiliaryCommands_count;   // 0..ONVIF_MAX_AUX_COMMANDS
    char AuxiliaryCommands[ONVIF_MAX_AUX_COMMANDS][ONVIF_AUX_COMMAND_LEN];
};

struct ONVIF_PTZPreset
{
    ONVIF_PTZPreset* next;
    uint32_t PTZPositionFlag : 1;
    uint32_t Reserved : 31;
    char Name[ONVIF_NAME_LEN];
    char token[ONVIF_TOKEN_LEN];
    ONVIF_PTZVector PTZPosition;
};

// ONVIF treats token, home and position as alternatives, but the bits are independent, so nothing
// here enforces a single choice.
struct ONVIF_PTZPresetTourPresetDetail
{
    uint32_t PresetTokenFlag : 1;
    uint32_t HomeFlag : 1;
    uint32_t PTZPositionFlag : 1;
    uint32_t Reserved : 29;
    char PresetToken[ONVIF_TOKEN_LEN];
    int32_t Home;
    ONVIF_PTZVector PTZPosition;
};

struct ONVIF_PTZPresetTourSpot
{
    uint32_t PresetDetailFlag : 1;
    uint32_t StayTimeFlag : 1;
    uint32_t Reserved : 30;
    ONVIF_PTZPresetTourPresetDetail PresetDetail;
    ONVIF_PTZVector Speed;
    XSDDuration StayTime;
};

// One spot of a tour's list.
struct ONVIF_PresetTourItem
{
    ONVIF_PresetTourItem* next;
    ONVIF_PTZPresetTourSpot PresetTourSpot;
};

struct ONVIF_PTZPresetTourStatus
{
    // While this is 0, ignore the whole spot below, including its own flag bits.
    uint32_t CurrentTourSpotFlag : 1;
    uint32_t Reserved : 31;
    ONVIF_PTZPresetTourState State;
    ONVIF_PTZPresetTourSpot CurrentTourSpot;
};

struct ONVIF_PTZPresetTourStartingCondition
{
    uint32_t RecurringTimeFlag : 1;
    uint32_t RecurringDurationFlag : 1;
    uint32_t DirectionFlag : 1;
    // Set with RandomPresetOrder 0 means an explicit no; clear means nothing was said.
    uint32_t RandomPresetOrderFlag : 1;
    uint32_t Reserved : 28;
    int32_t RecurringTime;
    XSDDuration RecurringDuration;
    ONVIF_PTZPresetTourDirection Direction;
    int32_t RandomPresetOrder;
};

struct ONVIF_PresetTour
{
    ONVIF_PresetTour* next;
    char Name[ONVIF_NAME_LEN];
    char token[ONVIF_TOKEN_LEN];
    int32_t AutoStart;
    ONVIF_PTZPresetTourStatus Status;
    ONVIF_PTZPresetTourStartingCondition StartingCondition;
    // A struct copy duplicates only this pointer, so both copies would share one spot list; free
    // the spots once, before their tour.
    ONVIF_PresetTourItem* TourSpot;     // owned by the tour
};
