#pragma once
// Device-service answers the network settings tests serve from the canned device.
#include <string>

#include "canned_device.h"

// A device-service answer around body.
inline std::string tdsEnvelope(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" xmlns:tt=\"http://www.onvif.org/ver10/schema\">"
           "<s:Body>" + body + "</s:Body></s:Envelope>";
}

// A recorded answer of ../shared/fixtures/onvif.
inline std::string onvifFixture(const std::string& rel)
{
    return canned_read_file(std::string(MARLUNE_FIXTURES_DIR) + "/onvif/" + rel);
}

// Interfaces answer: one wired interface with a manual IPv4 address and an IPv6 one.
inline std::string interfacesAnswer(const std::string& v4, int prefix, bool dhcp)
{
    return tdsEnvelope("<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces token=\"eth0\"><tt:Enabled>true</tt:Enabled>"
                       "<tt:Info><tt:Name>eth0</tt:Name><tt:HwAddress>02:00:00:00:00:01</tt:HwAddress><tt:MTU>1500</tt:MTU></tt:Info>"
                       "<tt:IPv4><tt:Enabled>true</tt:Enabled><tt:Config><tt:Manual><tt:Address>" + v4 +
                       "</tt:Address><tt:PrefixLength>" + std::to_string(prefix) + "</tt:PrefixLength></tt:Manual><tt:DHCP>" +
                       (dhcp ? "true" : "false") + "</tt:DHCP></tt:Config></tt:IPv4>"
                       "<tt:IPv6><tt:Enabled>true</tt:Enabled><tt:Config><tt:AcceptRouterAdvert>false</tt:AcceptRouterAdvert>"
                       "<tt:DHCP>Off</tt:DHCP><tt:Manual><tt:Address>2001:db8::10</tt:Address><tt:PrefixLength>64</tt:PrefixLength>"
                       "</tt:Manual></tt:Config></tt:IPv6></tds:NetworkInterfaces></tds:GetNetworkInterfacesResponse>");
}

// A SOAP fault with reason text, as a device refuses a Set.
inline std::string tdsFault(const std::string& text)
{
    return tdsEnvelope("<s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode><s:Value>ter:InvalidArgVal"
                       "</s:Value></s:Subcode></s:Code><s:Reason><s:Text xml:lang=\"en\">" + text + "</s:Text>"
                       "</s:Reason></s:Fault>");
}
