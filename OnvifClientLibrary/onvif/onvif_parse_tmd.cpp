/*
 * Fills device IO records from the children and attributes of the answer elements. Readers of
 * relays, inputs and serial ports start with the token and give up at once when it cannot be taken
 * whole; what follows it is optional and keeps its prepared value when missing. List answers hand
 * an add, a free and an item function to onvif_parse_list, while the two answers with a single
 * serial port record wipe that record on failure. Serial data is different, as its text goes into
 * a buffer that the record owns.
 */
#include "onvif_parse_tmd.h"

#include <string.h>
#include <strings.h>

#include "onvif_device.h"
#include "onvif_enum.h"
#include "onvif_parse_cap.h"
#include "onvif_parse_common.h"
#include "onvif_parse_tds.h"

// The run of children named name that have text, from the first one on.
#define FOR_RUN_WITH_TEXT(n, parent, name)                                                      \
    for (XML_NODE* n = (parent) ? xml_node_soap_get((parent), (name)) : NULL;                 \
         onvif_is_tag(n, (name)) && n->data && n->data[0]; n = n->next)

int onvif_parse_RelayOutput(XML_NODE* node, ONVIF_RelayOutput* relay)
{
    if (!onvif_get_whole_attr(node, "token", relay->token, sizeof(relay->token)))
        return 0;
    // Properties is optional and the result of its reader is not checked, so a relay with only a
    // token still counts as read.
    XML_NODE* n = xml_node_soap_get(node, "Properties");
    if (n)
        onvif_parse_RelayOutputSettings(n, &relay->Properties);
    return 1;
}

int onvif_parse_RelayOutputOptions(XML_NODE* node, ONVIF_RelayOutputOptions* options)
{
    if (!onvif_get_whole_attr(node, "token", options->token, sizeof(options->token)))
        return 0;
    // The macro declares n and has no null test of its own: onvif_is_tag is handed the NULL after
    // the last sibling and has to reject it. Unknown text is skipped without ending the run, and a
    // relay that lists both modes gets both flags.
    FOR_RUN_WITH_TEXT(n, node, "Mode") {
        if (strcasecmp(n->data, "Bistable") == 0)
            options->BistableFlag = 1;
        else if (strcasecmp(n->data, "Monostable") == 0)
            options->MonostableFlag = 1;
    }
    // A cut list of delay times would offer times the relay does not have.
    const char* t = onvif_child_text(node, "DelayTimes");
    // A text that does not fit leaves the flag down but does not fail the item, so DelayTimes may
    // be used only when DelayTimesFlag is set.
    if (t && onvif_copy_whole(t, options->DelayTimes, sizeof(options->DelayTimes)))
        options->DelayTimesFlag = 1;
    if (onvif_get_bool(node, "Discrete", &options->Discrete))
        options->DiscreteFlag = 1;
    return 1;
}

int onvif_parse_DigitalInput(XML_NODE* node, ONVIF_DigitalInput* input)
{
    if (!onvif_get_whole_attr(node, "token", input->token, sizeof(input->token)))
        return 0;
    const char* t = xml_attr_get(node, "IdleState");
    if (t) {
        // The flag tells that the attribute was sent, not that its text was a known state, because
        // the converted value is not checked.
        input->IdleState = onvif_StringToDigitalIdleState(t);
        input->IdleStateFlag = 1;
    }
    return 1;
}

int onvif_parse_SerialPortConfiguration(XML_NODE* node, ONVIF_SerialPortConfiguration* cfg)
{
    if (!onvif_get_whole_attr(node, "token", cfg->token, sizeof(cfg->token)))
        return 0;
    // There is no flag for type, nor for the fields below, so a missing one cannot be told from
    // the prepared value.
    const char* t = xml_attr_get(node, "type");
    if (t)
        cfg->type = onvif_StringToSerialPortType(t);
    onvif_get_int(node, "BaudRate", &cfg->BaudRate);
    t = onvif_child_text(node, "ParityBit");
    if (t)
        cfg->ParityBit = onvif_StringToParityBit(t);
    onvif_get_int(node, "CharacterLength", &cfg->CharacterLength);
    onvif_get_float(node, "StopBit", &cfg->StopBit);
    return 1;
}

int onvif_parse_ParityBitList(XML_NODE* node, ONVIF_ParityBitList* list)
{
    // The count is reset here, so a second parse into the same list starts over instead of
    // appending.
    list->count = 0;
    FOR_RUN_WITH_TEXT(n, node, "Items") {
        // Tested before the write, so items is never overrun. With the limit of 10 an eleventh
        // item is dropped and the result is still 1.
        if (list->count >= ONVIF_MAX_LIST_ITEMS)
            break;
        // The converted value is stored unchecked, so a text that is not a known parity takes a
        // slot as well.
        list->items[list->count++] = onvif_StringToParityBit(n->data);
    }
    return 1;
}

int onvif_parse_SerialPortConfigurationOptions(XML_NODE* node, ONVIF_SerialPortConfigurationOptions* options)
{
    if (!onvif_get_whole_attr(node, "token", options->token, sizeof(options->token)))
        return 0;
    // Each list is optional and a missing one is not touched; it reads as empty only if the record
    // came in zeroed.
    XML_NODE* n;
    if ((n = xml_node_soap_get(node, "BaudRateList")) != NULL)
        onvif_parse_IntList(n, &options->BaudRateList);
    if ((n = xml_node_soap_get(node, "ParityBitList")) != NULL)
        onvif_parse_ParityBitList(n, &options->ParityBitList);
    if ((n = xml_node_soap_get(node, "CharacterLengthList")) != NULL)
        onvif_parse_IntList(n, &options->CharacterLengthList);
    if ((n = xml_node_soap_get(node, "StopBitList")) != NULL)
        onvif_parse_FloatList(n, &options->StopBitList);
    return 1;
}

// The text of one form into the record's own buffer, replacing (and freeing) what it held.
static void take_data(ONVIF_SerialData* data, int form, const char* text)
{
    // The allocator takes an int, so the length plus the terminator must fit one. A text of
    // 2147483646 bytes asks for 2147483647 and passes; one byte more is refused. For "AB" three
    // bytes are allocated and copied, the last being the terminator.
    size_t n = strlen(text);
    if (n >= (size_t)INT32_MAX || !onvif_alloc_SerialData(data, form, (int)n + 1))
        return;
    memcpy(data->data, text, n + 1);
}

int onvif_parse_SerialData(XML_NODE* node, ONVIF_SerialData* data)
{
    // Set before looking inside, so it marks the element as present even when it holds neither
    // form of data.
    data->SerialDataFlag = 1;
    // The order of the two blocks decides which form survives, since take_data replaces what the
    // record holds; swapping them would keep Binary.
    const char* t = onvif_child_text(node, "Binary");
    if (t)
        take_data(data, ONVIF_SERIAL_DATA_BINARY, t);
    // When a device sends both, the String is the one kept.
    t = onvif_child_text(node, "String");
    if (t)
        take_data(data, ONVIF_SERIAL_DATA_STRING, t);
    return 1;
}

int onvif_parse_tmd_GetServiceCapabilities(XML_NODE* p_node, tmd_GetServiceCapabilities_RES* p_res)
{
    return onvif_parse_service_capabilities(p_node, &p_res->Capabilities, onvif_parse_tmd_Capabilities);
}

int onvif_parse_tmd_GetRelayOutputs(XML_NODE* p_node, tmd_GetRelayOutputs_RES* p_res)
{
    // The three functions must belong to the record type of the list: one adds an item, one frees
    // the list when an item fails, and one fills the item.
    return onvif_parse_list<ONVIF_RelayOutput>(p_node, "RelayOutputs", &p_res->RelayOutputs, onvif_add_RelayOutput,
                                               onvif_free_RelayOutputs, onvif_parse_RelayOutput);
}

int onvif_parse_tmd_GetRelayOutputOptions(XML_NODE* p_node, tmd_GetRelayOutputOptions_RES* p_res)
{
    return onvif_parse_list<ONVIF_RelayOutputOptions>(p_node, "RelayOutputOptions", &p_res->RelayOutputOptions,
                                                      onvif_add_RelayOutputOptions, onvif_free_RelayOutputOptions,
                                                      onvif_parse_RelayOutputOptions);
}

int onvif_parse_tmd_GetDigitalInputs(XML_NODE* p_node, tmd_GetDigitalInputs_RES* p_res)
{
    return onvif_parse_list<ONVIF_DigitalInput>(p_node, "DigitalInputs", &p_res->DigitalInputs, onvif_add_DigitalInput,
                                                onvif_free_DigitalInputs, onvif_parse_DigitalInput);
}

int onvif_parse_tmd_GetDigitalInputConfigurationOptions(XML_NODE* p_node,
                                                        tmd_GetDigitalInputConfigurationOptions_RES* p_res)
{
    XML_NODE* options = xml_node_soap_get(p_node, "DigitalInputOptions");
    if (!options)
        return 0;
    // With no IdleState, or only unknown ones, the answer still succeeds and both fields stay as
    // prepared.
    FOR_RUN_WITH_TEXT(n, options, "IdleState") {
        if (strcasecmp(n->data, "closed") == 0)
            p_res->closed = 1;
        else if (strcasecmp(n->data, "open") == 0)
            p_res->open = 1;
    }
    return 1;
}

// Gives the token copy the signature that onvif_parse_list calls for each item. The token is all
// that is read of a port, so its result is the item's result.
static int parse_serial_port(XML_NODE* node, ONVIF_SerialPort* port)
{
    return onvif_get_whole_attr(node, "token", port->token, sizeof(port->token));
}

int onvif_parse_tmd_GetSerialPorts(XML_NODE* p_node, tmd_GetSerialPorts_RES* p_res)
{
    return onvif_parse_list<ONVIF_SerialPort>(p_node, "SerialPort", &p_res->SerialPorts, onvif_add_SerialPort,
                                              onvif_free_SerialPorts, parse_serial_port);
}

int onvif_parse_tmd_GetSerialPortConfiguration(XML_NODE* p_node, tmd_GetSerialPortConfiguration_RES* p_res)
{
    XML_NODE* n = xml_node_soap_get(p_node, "SerialPortConfiguration");
    if (!n || !onvif_parse_SerialPortConfiguration(n, &p_res->SerialPortConfiguration)) {
        // Wiping the whole record means a failed answer shows no leftover values, whichever of the
        // two tests failed.
        memset(p_res, 0, sizeof(*p_res));
        return 0;
    }
    return 1;
}

int onvif_parse_tmd_GetSerialPortConfigurationOptions(XML_NODE* p_node,
                                                      tmd_GetSerialPortConfigurationOptions_RES* p_res)
{
    XML_NODE* n = xml_node_soap_get(p_node, "SerialPortOptions");
    // The options reader can fail only at its token, before any of the four lists is read, so the
    // wipe below discards no list contents.
    if (!n || !onvif_parse_SerialPortConfigurationOptions(n, &p_res->SerialPortOptions)) {
        memset(p_res, 0, sizeof(*p_res));
        return 0;
    }
    return 1;
}

int onvif_parse_tmd_SendReceiveSerialCommand(XML_NODE* p_node, tmd_SendReceiveSerialCommand_RES* p_res)
{
    // A missing SerialData is no failure; SerialDataFlag shows whether the device sent anything
    // back.
    XML_NODE* n = xml_node_soap_get(p_node, "SerialData");
    if (n)
        onvif_parse_SerialData(n, &p_res->SerialData);
    return 1;
}
