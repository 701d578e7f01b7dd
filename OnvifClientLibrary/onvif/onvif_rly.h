#pragma once
// The response dispatcher: finds an operation's answer element under the SOAP Body,
// prepares the caller's record and hands the element to the operation's parser.
#include "onvif_device.h"
#include "xml_node.h"

// body: the "s:Body" element. 1 when op's answer element is there and, where the caller
// wants data, its parser filled p_res; 0 otherwise (a fault, another answer, an unknown op,
// or a parser not built yet), the record then untouched unless a parser ran. dev is not read.
int onvif_rly_handler(XML_NODE* body, int op, ONVIF_DEVICE* dev, void* p_res);

// 1 when op's answer needs no parser (presence only) or its parser is built.
int onvif_rly_has_parser(int op);
// 1 when op's answer is presence only: the record is never written.
int onvif_rly_presence_only(int op);

// 1 when op's answer element is under body but holds no element at all ("<tds:GetDNSResponse/>"):
// what some devices answer for an operation they do not support.
int onvif_rly_answer_empty(XML_NODE* body, int op);
