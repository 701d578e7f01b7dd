#pragma once
// A parsed XML text for the parser tests; the tree points into text, so both live together.
#include <string>

#include "xml_node.h"

struct Xml
{
    std::string text;
    XML_NODE* root = nullptr;
    explicit Xml(const std::string& t) : text(t) { root = xxx_hxml_parse(&text[0], (int)text.size()); }
    ~Xml() { if (root) xml_node_del(root); }
    Xml(const Xml&) = delete;
    Xml& operator=(const Xml&) = delete;

    // The first element under the Body: the answer (or a fault).
    XML_NODE* answer() const
    {
        XML_NODE* body = root ? xml_node_soap_get(root, "Body") : nullptr;
        return body ? body->f_child : nullptr;
    }
};
