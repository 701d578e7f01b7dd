#pragma once
// Answers the event tests script the canned device with.

// A subscription on the canned device itself; @SELF@ becomes its address.
inline const char* const kEventSubscribeAnswer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope "
    "xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\" "
    "xmlns:wsa=\"http://www.w3.org/2005/08/addressing\"><s:Body><wsnt:SubscribeResponse>"
    "<wsnt:SubscriptionReference><wsa:Address>http://@SELF@/onvif/Events/sub?id=1"
    "</wsa:Address></wsnt:SubscriptionReference>"
    "<wsnt:CurrentTime>2026-10-03T02:56:20Z</wsnt:CurrentTime>"
    "<wsnt:TerminationTime>2026-10-03T02:57:20Z</wsnt:TerminationTime>"
    "</wsnt:SubscribeResponse></s:Body></s:Envelope>";
