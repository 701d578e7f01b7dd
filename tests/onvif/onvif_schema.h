#pragma once
// ONVIF's own schemas (../shared/onvif-schema) over the requests we write: xmllint's verdict.
#include <map>
#include <string>

// The validation schema set, built once per run into a folder of its own, removed at exit.
// dir is empty when it could not be built (and the reason in why).
struct SchemaSet
{
    SchemaSet();
    ~SchemaSet();
    std::string dir, why, root;
};

const SchemaSet& schema_set();

// xmllint's verdict on each document (name -> text), all validated in one run: name -> its
// complaints, empty for a document the schemas accept.
std::map<std::string, std::string> schema_verdicts(const std::map<std::string, std::string>& docs);
