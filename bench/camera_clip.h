#pragma once
// A camera's stream as ffmpeg codes it into an mp4, for GStreamer's RTSP server to send
// (kinds h264file: and h265file:): 2 s of 1080p25 (a key frame a second, no B-frames,
// 4 Mbit/s), repeated by copying. Sending a file costs the server next to nothing, where its
// live encoders need a core or more. Made once per process, removed at its exit; empty when
// ffmpeg could not.
#include <stdlib.h>

#include <map>
#include <string>

// codec: "libx264" or "libx265"; pixfmt: "yuv420p", "yuv420p10le", ...; repeats of the 2 s.
inline std::string camera_clip(const std::string& codec, const std::string& pixfmt, int repeats)
{
    static struct Dir {
        std::string path;
        std::map<std::string, std::string> clips;
        ~Dir()
        {
            if (!path.empty())
                (void)!system(("rm -rf '" + path + "'").c_str());
        }
    } dir;
    const std::string name = codec + "_" + pixfmt + "_" + std::to_string(repeats);
    auto it = dir.clips.find(name);
    if (it != dir.clips.end())
        return it->second;
    if (dir.path.empty()) {
        char d[] = "/tmp/bench_clipsXXXXXX";
        if (mkdtemp(d) == nullptr)
            return "";
        dir.path = d;
    }
    const std::string one = dir.path + "/" + name + "_2s.mp4", looped = dir.path + "/" + name + ".mp4";
    const std::string params = codec == "libx265" ? " -preset ultrafast -x265-params keyint=25:bframes=0:log-level=error"
                                                  : " -preset superfast -tune zerolatency -g 25 -bf 0";
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 2 -c:v " +
                             codec + params + " -b:v 4M -pix_fmt " + pixfmt + " '" + one +
                             "' && ffmpeg -nostdin -v error -y -stream_loop " + std::to_string(repeats - 1) + " -i '" +
                             one + "' -c copy '" + looped + "'";
    if (system(make.c_str()) != 0)
        return "";
    dir.clips[name] = looped;
    return looped;
}
