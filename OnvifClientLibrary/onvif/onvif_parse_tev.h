#pragma once
// Readers of the event service answers and of the notification messages that PullMessages,
// GetMessages and the Notify requests of the event consumer carry.
//
// Common conventions (onvif_parse_common.h). Response parsers take the <Op>Response element
// and a record the dispatcher prepared; a notification list is appended to, never cleared,
// and belongs to the caller (onvif_free_NotificationMessages) whatever the result.
#include "xml_node.h"
#include "onvif_types.h"
#include "onvif_tev_types.h"

// The inner "Message" child of a notification's Message element: UtcTime, PropertyOperation,
// Source, Key and Data. Nothing is filled without that child. Always 1.
int onvif_parse_Message(XML_NODE* node, ONVIF_Message* msg);
// One NotificationMessage element. Always 1.
int onvif_parse_NotificationMessage(XML_NODE* node, ONVIF_NotificationMessage* msg);
// The "NotificationMessage" children of node (a PullMessages or GetMessages answer, or a
// Notify element), appended in order to *head; the walk ends at the first sibling of
// another name. 1, also when there are none.
int onvif_parse_NotificationMessages(XML_NODE* node, ONVIF_NotificationMessage** head);

int onvif_parse_tev_GetServiceCapabilities(XML_NODE* p_node, tev_GetServiceCapabilities_RES* p_res);
// 0 without "TopicSet"; the topic set is kept as written (the caller frees it).
int onvif_parse_tev_GetEventProperties(XML_NODE* p_node, tev_GetEventProperties_RES* p_res);
// 0 without a SubscriptionReference.
int onvif_parse_tev_Subscribe(XML_NODE* p_node, tev_Subscribe_RES* p_res);
int onvif_parse_tev_CreatePullPointSubscription(XML_NODE* p_node,
                                                tev_CreatePullPointSubscription_RES* p_res);
int onvif_parse_tev_PullMessages(XML_NODE* p_node, tev_PullMessages_RES* p_res);
int onvif_parse_tev_GetMessages(XML_NODE* p_node, tev_GetMessages_RES* p_res);
