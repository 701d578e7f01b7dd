/*
 * Validates XML documents against a schema set that a Python script builds into a temporary
 * directory. The first request for the set runs the script; later ones share the result until the
 * process exits. Each batch of documents gets its own directory and one xmllint run, whose output
 * is sorted into a verdict per document name.
 */
#include "onvif_schema.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>

SchemaSet::SchemaSet()
{
    char tmpl[] = "/tmp/marlune-xsd-XXXXXX";
    if (!mkdtemp(tmpl)) {
        why = "mkdtemp failed";
        return;
    }
    std::string out = std::string(tmpl) + "/log";
    std::string cmd = std::string("python3 ") + MARLUNE_ONVIF_SCHEMA_DIR + "/make-validation-schema.py " + tmpl +
                      "/xsd >" + out + " 2>&1";
    int rc = system(cmd.c_str());
    std::ifstream f(std::string(tmpl) + "/xsd/all.xsd");
    if (rc != 0 || !f) {
        std::ifstream l(out);
        why = "building the schema set failed (" + std::to_string(rc) + "): " +
              std::string((std::istreambuf_iterator<char>(l)), std::istreambuf_iterator<char>());
    } else {
        dir = std::string(tmpl) + "/xsd";
    }
    // Set after a failed build too, so that the destructor removes the directory.
    root = tmpl;
}

SchemaSet::~SchemaSet()
{
    if (!root.empty())
        (void)!system(("rm -rf '" + root + "'").c_str());
}

const SchemaSet& schema_set()
{
    static SchemaSet s;
    return s;
}

std::map<std::string, std::string> schema_verdicts(const std::map<std::string, std::string>& docs)
{
    std::map<std::string, std::string> verdict;
    char tmpl[] = "/tmp/marlune-req-XXXXXX";
    if (!mkdtemp(tmpl))
        return {{"", "mkdtemp failed"}};
    std::string dir = tmpl, files;
    for (const auto& d : docs) {
        std::ofstream(dir + "/" + d.first) << d.second;
        files += " " + dir + "/" + d.first;
        // Stays when xmllint prints no closing line for the document, as when the schema does not
        // load; an empty verdict means valid.
        verdict[d.first] = "no verdict";
    }
    std::string out = dir + "/verdict";
    std::string cmd = "cd " + dir + " && xmllint --noout --schema " + schema_set().dir + "/all.xsd" + files + " >" +
                      out + " 2>&1";
    (void)!system(cmd.c_str());
    std::ifstream f(out);
    std::string line, prefix = dir + "/";
    std::map<std::string, std::string> errors;
    while (std::getline(f, line)) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        std::string rest = line.substr(prefix.size());
        // The name ends at the first colon or space, so document names may hold neither: "a.xml:3:
        // bad" gives "a.xml" and keeps ":3: bad".
        size_t end = rest.find_first_of(": ");
        std::string name = rest.substr(0, end);
        if (!verdict.count(name))
            continue;
        if (rest == name + " validates")
            verdict[name] = "";
        else if (rest == name + " fails to validate")
            verdict[name] = errors[name].empty() ? "fails" : errors[name];
        else
            errors[name] += rest.substr(end) + "\n";
    }
    (void)!system(("rm -rf '" + dir + "'").c_str());
    return verdict;
}

