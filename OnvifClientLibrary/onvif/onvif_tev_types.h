#pragma once
// Request and response records of the event service operations that carry structured data:
// subscriptions (push and pull point), pulled messages and the event properties.
#include <stdint.h>
#include "onvif_types.h"
#include "onvif_cap_types.h"

#define ONVIF_EVENT_FILTER_MAX 5            // topic expressions and message contents each
#define ONVIF_EVENT_DIALECT_LEN 128
#define ONVIF_EVENT_EXPRESSION_LEN 256
#define ONVIF_SUBSCRIPTION_ADDR_LEN 256     // subscription manager address
#define ONVIF_SUBSCRIPTION_REF_LEN 512      // ReferenceParameters XML text
#define ONVIF_EVENT_PROP_MAX 10             // entries of each GetEventProperties text list
#define ONVIF_EVENT_PROP_LEN 256

struct ONVIF_EventExpression
{
    char Dialect[ONVIF_EVENT_DIALECT_LEN];
    char expression[ONVIF_EVENT_EXPRESSION_LEN];
};

// The caller keeps both counts within 0..ONVIF_EVENT_FILTER_MAX.
struct ONVIF_EventFilter
{
    int32_t TopicExpression_count;
    int32_t MessageContent_count;
    ONVIF_EventExpression TopicExpression[ONVIF_EVENT_FILTER_MAX];
    ONVIF_EventExpression MessageContent[ONVIF_EVENT_FILTER_MAX];
};

// ---- requests ----

struct tev_Subscribe_REQ
{
    uint32_t FilterFlag : 1;
    uint32_t Reserved : 31;
    char Address[ONVIF_SUBSCRIPTION_ADDR_LEN];      // the consumer URL
    int32_t InitialTerminationTime;                 // s
    ONVIF_EventFilter Filter;
};

struct tev_CreatePullPointSubscription_REQ
{
    uint32_t FilterFlag : 1;
    uint32_t Reserved : 31;
    int32_t InitialTerminationTime;                 // s
    ONVIF_EventFilter Filter;
};

// ---- responses ----

struct tev_GetServiceCapabilities_RES
{
    ONVIF_EventCapabilities Capabilities;
};

struct tev_Subscribe_RES
{
    char Address[ONVIF_SUBSCRIPTION_ADDR_LEN];
    char ReferenceParameters[ONVIF_SUBSCRIPTION_REF_LEN];
};

struct tev_CreatePullPointSubscription_RES
{
    char Address[ONVIF_SUBSCRIPTION_ADDR_LEN];
    char ReferenceParameters[ONVIF_SUBSCRIPTION_REF_LEN];
    XSDDateTime CurrentTime;
    XSDDateTime TerminationTime;
};

struct tev_PullMessages_RES
{
    XSDDateTime CurrentTime;
    XSDDateTime TerminationTime;
    ONVIF_NotificationMessage* NotificationMessage;     // owned by the caller
};

struct tev_GetMessages_RES
{
    ONVIF_NotificationMessage* NotificationMessage;     // owned by the caller
};

struct tev_GetEventProperties_RES
{
    uint32_t TopicNamespaceLocation_count;
    char TopicNamespaceLocation[ONVIF_EVENT_PROP_MAX][ONVIF_EVENT_PROP_LEN];
    int32_t FixedTopicSet;
    char* TopicSet;                     // the whole TopicSet element as XML; free() it
    uint32_t TopicExpressionDialect_count;
    char TopicExpressionDialect[ONVIF_EVENT_PROP_MAX][ONVIF_EVENT_PROP_LEN];
    uint32_t MessageContentFilterDialect_count;
    char MessageContentFilterDialect[ONVIF_EVENT_PROP_MAX][ONVIF_EVENT_PROP_LEN];
    uint32_t ProducerPropertiesFilterDialect_count;
    char ProducerPropertiesFilterDialect[ONVIF_EVENT_PROP_MAX][ONVIF_EVENT_PROP_LEN];
    uint32_t MessageContentSchemaLocation_count;
    char MessageContentSchemaLocation[ONVIF_EVENT_PROP_MAX][ONVIF_EVENT_PROP_LEN];
};
