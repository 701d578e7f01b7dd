#pragma once
// Real devices' answers kept under MARLUNE_FIXTURES_DIR/onvif.
#include <fstream>
#include <sstream>
#include <string>

// The whole file as bytes; empty when it is missing.
inline std::string read_fixture(const std::string& rel)
{
    std::ifstream f(std::string(MARLUNE_FIXTURES_DIR) + "/onvif/" + rel, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Our own answers under MARLUNE_SOURCE_DIR/tests/fixtures/onvif (hand-made ones among them,
// each folder's README says which); empty when the file is missing.
inline std::string read_own_fixture(const std::string& rel)
{
    std::ifstream f(std::string(MARLUNE_SOURCE_DIR) + "/tests/fixtures/onvif/" + rel, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A hand-made physical-access answer of tests/fixtures/onvif/access (see its README).
inline std::string access_fixture(const std::string& name)
{
    return read_own_fixture("access/" + name);
}
