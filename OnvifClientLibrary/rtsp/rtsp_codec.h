#pragma once
// Application codec ids as the RTSP client, the P2P bridge and the player know them. The RTSP
// client derives them from the SDP; the media utilities map them to FFmpeg's.

enum media_video_codec {
    VIDEO_CODEC_NONE = 0,
    VIDEO_CODEC_H264 = 1,
    VIDEO_CODEC_MP4 = 2,
    VIDEO_CODEC_JPEG = 3,
    VIDEO_CODEC_H265 = 4,
};

enum media_audio_codec {
    AUDIO_CODEC_NONE = 0,
    AUDIO_CODEC_G711A = 1,
    AUDIO_CODEC_G711U = 2,
    AUDIO_CODEC_G726 = 3,
    AUDIO_CODEC_AAC = 4,
    AUDIO_CODEC_G722 = 5,
    AUDIO_CODEC_OPUS = 6,
};
