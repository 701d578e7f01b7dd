/*
 * Turns filled request records into the body elements for relay outputs, digital inputs and serial
 * ports. Each build_tmd_ writer refuses a NULL record first, then starts a packet over buf and
 * len, appends start tag, children and end tag in sending order, and returns the result of
 * onvif_pkt_finish. The append calls return nothing, so a text that does not fit is reported only
 * by that last call.
 */
#include "onvif_build_tmd.h"

#include "onvif_enum.h"
#include "onvif_util.h"

#define STOP_BIT_DECIMALS 1             // "1", "1.5", "2": one decimal is all a port takes

// Appends to a packet the caller has begun and will finish, so it has no result of its own. With
// no flag set it adds nothing. TimeOut, DataLength and Delimiter are siblings of SerialData, not
// children, so each is tested outside the first block.
void build_SerialData_pkt(ONVIF_PKT_BUF* b, const ONVIF_SerialData* data)
{
    if (data->SerialDataFlag) {
        onvif_pkt_raw(b, "<tmd:SerialData>");
        // Any form other than binary is sent as String, and a NULL data pointer becomes an empty
        // element.
        onvif_pkt_elem(b, "tmd", data->form != ONVIF_SERIAL_DATA_BINARY ? "String" : "Binary",
                       data->data ? data->data : "");
        onvif_pkt_raw(b, "</tmd:SerialData>");
    }
    // Seconds as an XML duration: 5 gives PT5S.
    if (data->TimeOutFlag)
        onvif_pkt_rawf(b, "<tmd:TimeOut>PT%uS</tmd:TimeOut>", (unsigned)data->TimeOut);
    if (data->DataLengthFlag)
        onvif_pkt_rawf(b, "<tmd:DataLength>%d</tmd:DataLength>", (int)data->DataLength);
    if (data->DelimiterFlag)
        onvif_pkt_elem(b, "tmd", "Delimiter", data->Delimiter);
}

int build_tmd_GetRelayOutputOptions_xml(char* buf, int len, ONVIF_DEVICE*, tmd_GetRelayOutputOptions_REQ* p_req)
{
    if (!p_req)
        return onvif_pkt_refuse(buf, len);
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_raw(&b, "<tmd:GetRelayOutputOptions>");
    if (p_req->RelayOutputTokenFlag)
        onvif_pkt_elem(&b, "tmd", "RelayOutputToken", p_req->RelayOutputToken);
    onvif_pkt_raw(&b, "</tmd:GetRelayOutputOptions>");
    return onvif_pkt_finish(&b, 1);
}

int build_tmd_SetRelayOutputSettings_xml(char* buf, int len, ONVIF_DEVICE*, tmd_SetRelayOutputSettings_REQ* p_req)
{
    // The NULL test has to come first, as the second test reads through p_req. A DelayTime of -3
    // would be printed as PT-3S, which is no valid duration; 0 passes and gives PT0S.
    if (!p_req || p_req->RelayOutput.Properties.DelayTime < 0)
        return onvif_pkt_refuse(buf, len);
    const ONVIF_RelayOutput* r = &p_req->RelayOutput;
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_raw(&b, "<tmd:SetRelayOutputSettings><tmd:RelayOutput");
    onvif_pkt_attr(&b, "token", r->token);
    onvif_pkt_raw(&b, "><tt:Properties>");
    onvif_pkt_tt_text(&b, "Mode", onvif_RelayModeToString(r->Properties.Mode));
    onvif_pkt_rawf(&b, "<tt:DelayTime>PT%dS</tt:DelayTime>", (int)r->Properties.DelayTime);
    onvif_pkt_tt_text(&b, "IdleState", onvif_RelayIdleStateToString(r->Properties.IdleState));
    onvif_pkt_raw(&b, "</tt:Properties></tmd:RelayOutput></tmd:SetRelayOutputSettings>");
    return onvif_pkt_finish(&b, 1);
}

int build_tmd_GetDigitalInputConfigurationOptions_xml(char* buf, int len, ONVIF_DEVICE*,
                                                      tmd_GetDigitalInputConfigurationOptions_REQ* p_req)
{
    if (!p_req)
        return onvif_pkt_refuse(buf, len);
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_raw(&b, "<tmd:GetDigitalInputConfigurationOptions>");
    if (p_req->TokenFlag)
        onvif_pkt_elem(&b, "tmd", "Token", p_req->Token);
    onvif_pkt_raw(&b, "</tmd:GetDigitalInputConfigurationOptions>");
    return onvif_pkt_finish(&b, 1);
}

int build_tmd_SetDigitalInputConfigurations_xml(char* buf, int len, ONVIF_DEVICE*,
                                                tmd_SetDigitalInputConfigurations_REQ* p_req)
{
    if (!p_req)
        return onvif_pkt_refuse(buf, len);
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_raw(&b, "<tmd:SetDigitalInputConfigurations>");
    // An empty list still finishes normally, with no children in the element. Attributes must be
    // added before the closing slash, so the optional IdleState sits between token and the end of
    // the tag.
    for (const ONVIF_DigitalInput* in = p_req->DigitalInputs; in; in = in->next) {
        onvif_pkt_raw(&b, "<tmd:DigitalInputs");
        onvif_pkt_attr(&b, "token", in->token);
        if (in->IdleStateFlag)
            onvif_pkt_attr(&b, "IdleState", onvif_DigitalIdleStateToString(in->IdleState));
        onvif_pkt_raw(&b, " />");
    }
    onvif_pkt_raw(&b, "</tmd:SetDigitalInputConfigurations>");
    return onvif_pkt_finish(&b, 1);
}

int build_tmd_SetSerialPortConfiguration_xml(char* buf, int len, ONVIF_DEVICE*,
                                             tmd_SetSerialPortConfiguration_REQ* p_req)
{
    if (!p_req)
        return onvif_pkt_refuse(buf, len);
    const ONVIF_SerialPortConfiguration* c = &p_req->SerialPortConfiguration;
    // onvif_format_float writes the StopBit text into this buffer, so it must live until the
    // append below has printed it.
    char stop[ONVIF_PKT_FLOAT_LEN];
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    // The port's values go inside the element that names the port: without the token a
    // device cannot tell which of its ports to change.
    onvif_pkt_raw(&b, "<tmd:SetSerialPortConfiguration><tmd:SerialPortConfiguration");
    onvif_pkt_attr(&b, "token", c->token);
    onvif_pkt_attr(&b, "type", onvif_SerialPortTypeToString(c->type));
    // The leading > ends the start tag, so no attribute can be added after this. The line breaks
    // between elements are plain whitespace to an XML parser.
    onvif_pkt_rawf(&b, "><tmd:BaudRate>%d</tmd:BaudRate>\r\n", (int)c->BaudRate);
    onvif_pkt_rawf(&b, "<tmd:ParityBit>%s</tmd:ParityBit>\r\n", onvif_ParityBitToString(c->ParityBit));
    onvif_pkt_rawf(&b, "<tmd:CharacterLength>%d</tmd:CharacterLength>\r\n", (int)c->CharacterLength);
    onvif_pkt_rawf(&b, "<tmd:StopBit>%s</tmd:StopBit>\r\n",
                   onvif_format_float(c->StopBit, STOP_BIT_DECIMALS, stop, sizeof(stop)));
    onvif_pkt_raw(&b, "</tmd:SerialPortConfiguration>");
    onvif_pkt_elem(&b, "tmd", "ForcePersistance", onvif_pkt_bool_text(p_req->ForcePersistance));
    onvif_pkt_raw(&b, "</tmd:SetSerialPortConfiguration>");
    return onvif_pkt_finish(&b, 1);
}

int build_tmd_SendReceiveSerialCommand_xml(char* buf, int len, ONVIF_DEVICE*,
                                           tmd_SendReceiveSerialCommand_REQ* p_req)
{
    if (!p_req)
        return onvif_pkt_refuse(buf, len);
    ONVIF_PKT_BUF b;
    onvif_pkt_init(&b, buf, len);
    onvif_pkt_raw(&b, "<tmd:SendReceiveSerialCommand>");
    onvif_pkt_elem(&b, "tmd", "Token", p_req->Token);
    // Works on the same packet, so its text lands right after Token and an overflow in it shows in
    // the finish below.
    build_SerialData_pkt(&b, &p_req->SerialData);
    onvif_pkt_raw(&b, "</tmd:SendReceiveSerialCommand>");
    return onvif_pkt_finish(&b, 1);
}
