#pragma once
// Request and response records of the device IO operations: relay outputs, digital inputs and
// serial ports. The relay output itself (ONVIF_RelayOutput) is the device service's record
// (onvif_device_types.h): both services send and read the same elements.
#include <stdint.h>
#include "onvif_types.h"
#include "onvif_cap_types.h"

#define TMD_DELAY_TIMES_LEN 100         // a relay's DelayTimes list, kept as text
#define TMD_DELIMITER_LEN 32            // Delimiter of a serial command

// One relay output's options; also the item of the GetRelayOutputOptions list.
struct ONVIF_RelayOutputOptions
{
    ONVIF_RelayOutputOptions* next;
    uint32_t BistableFlag : 1;          // Mode "Bistable" offered
    uint32_t MonostableFlag : 1;        // Mode "Monostable" offered
    uint32_t DelayTimesFlag : 1;
    uint32_t DiscreteFlag : 1;
    uint32_t Reserved : 28;
    char DelayTimes[TMD_DELAY_TIMES_LEN];
    int32_t Discrete;                   // 0 / 1
    char token[ONVIF_TOKEN_LEN];
};

// One digital input; also the item of the GetDigitalInputs list and of the request that sets
// their idle states.
struct ONVIF_DigitalInput
{
    ONVIF_DigitalInput* next;
    uint32_t IdleStateFlag : 1;
    uint32_t Reserved : 31;
    char token[ONVIF_TOKEN_LEN];
    ONVIF_DigitalIdleState IdleState;
};

// One serial port of the GetSerialPorts list.
struct ONVIF_SerialPort
{
    ONVIF_SerialPort* next;
    char token[ONVIF_TOKEN_LEN];
};

struct ONVIF_SerialPortConfiguration
{
    int32_t BaudRate;
    int32_t CharacterLength;
    float StopBit;                      // 1, 1.5 or 2 on the wire
    char token[ONVIF_TOKEN_LEN];
    ONVIF_ParityBit ParityBit;
    ONVIF_SerialPortType type;
};

struct ONVIF_ParityBitList
{
    uint32_t count;                     // 0..ONVIF_MAX_LIST_ITEMS
    ONVIF_ParityBit items[ONVIF_MAX_LIST_ITEMS];
};

struct ONVIF_SerialPortConfigurationOptions
{
    ONVIF_IntList BaudRateList;
    ONVIF_ParityBitList ParityBitList;
    ONVIF_IntList CharacterLengthList;
    ONVIF_FloatList StopBitList;
    char token[ONVIF_TOKEN_LEN];
};

#define ONVIF_SERIAL_DATA_BINARY 0      // data holds base64 text
#define ONVIF_SERIAL_DATA_STRING 1

// The data of a serial command and of its answer. The record owns data: give it a buffer with
// onvif_alloc_SerialData and release it with onvif_free_SerialData (onvif_device.h).
struct ONVIF_SerialData
{
    uint32_t SerialDataFlag : 1;
    uint32_t TimeOutFlag : 1;
    uint32_t DataLengthFlag : 1;
    uint32_t DelimiterFlag : 1;
    uint32_t Reserved : 28;
    int32_t form;                       // ONVIF_SERIAL_DATA_*
    char* data;                         // NUL-terminated; NULL when there is none
    uint32_t TimeOut;                   // s
    int32_t DataLength;
    char Delimiter[TMD_DELIMITER_LEN];
};

// ---- requests ----
// GetSerialPortConfiguration and GetSerialPortConfigurationOptions carry only the token, and
// SetRelayOutputState the token and state (onvif_req_types.h).

struct tmd_GetRelayOutputOptions_REQ
{
    uint32_t RelayOutputTokenFlag : 1;
    uint32_t Reserved : 31;
    char RelayOutputToken[ONVIF_TOKEN_LEN];
};

struct tmd_SetRelayOutputSettings_REQ
{
    ONVIF_RelayOutput RelayOutput;      // RelayOutput.next is not read
};

struct tmd_GetDigitalInputConfigurationOptions_REQ
{
    uint32_t TokenFlag : 1;
    uint32_t Reserved : 31;
    char Token[ONVIF_TOKEN_LEN];
};

// The inputs whose idle state to set, in list order; an empty list sends none.
struct tmd_SetDigitalInputConfigurations_REQ
{
    ONVIF_DigitalInput* DigitalInputs;
};

struct tmd_SetSerialPortConfiguration_REQ
{
    ONVIF_SerialPortConfiguration SerialPortConfiguration;
    int32_t ForcePersistance;           // 0 / 1
};

struct tmd_SendReceiveSerialCommand_REQ
{
    char Token[ONVIF_TOKEN_LEN];
    ONVIF_SerialData SerialData;
};

// ---- responses ----

struct tmd_GetServiceCapabilities_RES
{
    ONVIF_DeviceIOCapabilities Capabilities;
};

// The list heads come first: the dispatcher clears them before reading.
struct tmd_GetRelayOutputs_RES
{
    ONVIF_RelayOutput* RelayOutputs;
};

struct tmd_GetRelayOutputOptions_RES
{
    ONVIF_RelayOutputOptions* RelayOutputOptions;
};

struct tmd_GetDigitalInputs_RES
{
    ONVIF_DigitalInput* DigitalInputs;
};

struct tmd_GetDigitalInputConfigurationOptions_RES
{
    uint32_t closed : 1;                // IdleState "closed" offered
    uint32_t open : 1;                  // IdleState "open" offered
    uint32_t Reserved : 30;
};

struct tmd_GetSerialPorts_RES
{
    ONVIF_SerialPort* SerialPorts;
};

struct tmd_GetSerialPortConfiguration_RES
{
    ONVIF_SerialPortConfiguration SerialPortConfiguration;
};

struct tmd_GetSerialPortConfigurationOptions_RES
{
    ONVIF_SerialPortConfigurationOptions SerialPortOptions;
};

// The dispatcher zeroes the record before reading: free the data of an earlier answer first.
struct tmd_SendReceiveSerialCommand_RES
{
    ONVIF_SerialData SerialData;
};
