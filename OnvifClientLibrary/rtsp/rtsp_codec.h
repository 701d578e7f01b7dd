#pragma once
// Application codec ids as the player and the recorder know them. The RTSP client derives them
// from the SDP; the media utilities map them to decoders.

#define RTSP_VCODEC_NONE  0
#define RTSP_VCODEC_H264  1
#define RTSP_VCODEC_MP4V  2
#define RTSP_VCODEC_MJPEG 3
#define RTSP_VCODEC_H265  4

#define RTSP_ACODEC_NONE  0
#define RTSP_ACODEC_G711A 1
#define RTSP_ACODEC_G711U 2
#define RTSP_ACODEC_G726  3
#define RTSP_ACODEC_AAC   4
#define RTSP_ACODEC_G722  5
#define RTSP_ACODEC_OPUS  6
