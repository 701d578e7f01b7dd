#pragma once
// Imaging answers for the tests: no camera of ours answered the imaging service itself, so
// the settings answers are the <x:Imaging> blocks real cameras put in media GetVideoSources.
#include <regex>
#include <string>

#include "fixture_file.h"
#include "onvif_test_util.h"

inline std::string timg_envelope(const std::string& body)
{
    return soap_envelope("xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
                         "xmlns:timg=\"http://www.onvif.org/ver20/imaging/wsdl\"",
                         body);
}

// The first <x:Imaging> block of a media GetVideoSources answer (a file under the shared
// fixtures) as a GetImagingSettings answer; "" when the file has none.
inline std::string timg_settings_answer(const std::string& file)
{
    std::string text = read_fixture(file);
    std::smatch m;
    static const std::regex block("<(\\w+):Imaging>([\\s\\S]*?)</\\1:Imaging>");
    if (!std::regex_search(text, m, block))
        return "";
    return timg_envelope("<timg:GetImagingSettingsResponse><timg:ImagingSettings>" + m[2].str() +
                         "</timg:ImagingSettings></timg:GetImagingSettingsResponse>");
}
