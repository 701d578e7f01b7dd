/*
 * Turns the SDP lines of a received RTSP message into what a session needs to set up and decode
 * its streams: control URLs, ports, payload types, codecs and decoder parameter sets. A search
 * over rx->sdp_ctx finds the "m" line of a medium, and helpers read that line and the section
 * below it. The results go into ctx->channels, with the section's lines kept as text such as
 * "a=rtpmap:96 H264/90000". The codec, fmtp and parameter-set functions work from that copy, not
 * from the message, so rtsp_parse_sdp_media or rtsp_select_video has to fill the channels first.
 */
#include "rtsp_sdp.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "base64.h"
#include "sys_log.h"
#include "text_util.h"
#include "url_util.h"
#include "text_buf.h"

// Both sizes include the NUL: next_word refuses a word of 64 characters or more instead of cutting
// it.
#define SDP_WORD_LEN 64
#define ENC_WORD_LEN 64

// The Annex B start code that decode_set puts in front of each H.264 or H.265 parameter set.
static const uint8_t k_start_code[RTSP_START_CODE_LEN] = {0, 0, 0, 1};

static int is_blank(char c) { return c == ' ' || c == '\t'; }

// Next blank-separated word of s from *pos; 0 at the end or when it does not fit.
static int next_word(const char* s, int* pos, char* word, int size)
{
    int i = *pos;
    while (s[i] != '\0' && is_blank(s[i]))
        i++;
    int st = i;
    while (s[i] != '\0' && !is_blank(s[i]))
        i++;
    *pos = i;
    // *pos is already behind the word here, even when the word is refused for its length. With "96
    // 97" and *pos 0, the first call gives "96" and leaves *pos at 2.
    if (i == st || i - st >= size)
        return 0;
    text_copy_n(word, size, s + st, (size_t)(i - st));
    return 1;
}

static int is_media_line(HDRV* h) { return strcmp(h->header, "m") == 0; }

// The "m" line of the medium: its first word is the media name; with a direction, its
// section must hold an "a" line beginning with it. Walks without a lock: body lines belong
// to the one thread that holds the message.
static HDRV* find_media_nth(rtsp_msg_buf* rx, const char* media, const char* direction, int nth)
{
    char word[SDP_WORD_LEN];
    if (rx == NULL || media == NULL)
        return NULL;
    // The loop ends through found instead of a return, so that pps_lookup_end below is reached on
    // each way out of the walk.
    HDRV* found = NULL;
    HDRV* h = (HDRV*)pps_lookup_start(&rx->sdp_ctx);
    while (h && !found) {
        int pos = 0;
        if (!is_media_line(h) || !next_word(h->value_string, &pos, word, sizeof(word)) ||
            strcasecmp(word, media) != 0) {
            h = (HDRV*)pps_lookup_next(&rx->sdp_ctx, h);
            continue;
        }
        // m keeps the section's own line because h now runs ahead through the section. When the
        // inner loop ends, h is the next "m" line or NULL, which is where the outer loop has to go
        // on, so it is not advanced again.
        HDRV* m = h;
        // Without a direction the section qualifies at once and the inner loop only skips its
        // lines.
        int ok = (direction == NULL || direction[0] == '\0');
        for (h = (HDRV*)pps_lookup_next(&rx->sdp_ctx, h); h && !is_media_line(h);
             h = (HDRV*)pps_lookup_next(&rx->sdp_ctx, h)) {
            if (!ok && strcmp(h->header, "a") == 0 &&
                strncmp(h->value_string, direction, strlen(direction)) == 0)
                ok = 1;
        }
        // nth goes down only for sections that qualify, because && skips the decrement otherwise.
        // With nth 1 and direction "sendonly", the second sendonly section of the medium is
        // returned, however many others lie between.
        if (ok && nth-- == 0)
            found = m;
    }
    pps_lookup_end(&rx->sdp_ctx);
    return found;
}

static HDRV* find_media(rtsp_msg_buf* rx, const char* media, const char* direction)
{
    return find_media_nth(rx, media, direction, 0);
}

// NULL at the next "m" line as well as at the end of the body, which keeps the loops built on it
// inside one media section.
static HDRV* next_line(rtsp_msg_buf* rx, HDRV* h)
{
    HDRV* n = (HDRV*)pps_lookup_next(&rx->sdp_ctx, h);
    return (n && !is_media_line(n)) ? n : NULL;
}

// Protocol "RTP/" followed by the letters of AVP and AVPF only: RTP/SAVP and the like carry
// encrypted media we cannot read.
static int proto_supported(const char* proto)
{
    if (strncasecmp(proto, "RTP/", 4) != 0)
        return 0;
    // The test goes letter by letter: "RTP/AVPF" passes, while the S of "RTP/SAVP" and the second
    // slash of "RTP/AVP/TCP" make it fail.
    for (const char* p = proto + 4; *p; p++)
        if (!strchr("AFPVafpv", *p))
            return 0;
    return 1;
}

// Reads the value of an "m" line: "video 5000 RTP/AVP 96 97" gives port 5000, count 2 and types 96
// and 97. Returns 0 for a NULL line, which lets callers pass on the result of find_media
// unchecked.
static int remote_cap_of(HDRV* m, uint32_t* count, uint8_t* types, uint16_t* port)
{
    char word[SDP_WORD_LEN];
    if (m == NULL)
        return 0;

    const char* v = m->value_string;
    int pos = 0;
    uint32_t p = 0;
    next_word(v, &pos, word, sizeof(word));     // the media name
    // rtsp_parse_uint stops at the first non-digit, so a port with a count, "5000/2", is read as
    // 5000.
    if (!next_word(v, &pos, word, sizeof(word)) ||
        !rtsp_parse_uint(word, (int)strlen(word), URL_PORT_MAX, &p, NULL))
        return 0;
    if (!next_word(v, &pos, word, sizeof(word)))
        return 0;
    if (!proto_supported(word)) {
        log_print_lv(LOG_LV_ERROR, "%s, unsupport type %s\r\n", "rtsp_get_remote_cap", word);
        return 0;
    }

    uint8_t pts[RTSP_MAX_PT];
    uint32_t n = 0;
    while (next_word(v, &pos, word, sizeof(word))) {
        uint32_t pt = 0;
        // The strspn test is needed because rtsp_parse_uint alone would take "96x" as 96. A line
        // with more than RTSP_MAX_PT types is refused as a whole, not shortened.
        if (n >= RTSP_MAX_PT || !rtsp_parse_uint(word, (int)strlen(word), 255, &pt, NULL) ||
            word[strspn(word, "0123456789")] != '\0')
            return 0;
        pts[n++] = (uint8_t)pt;
    }
    if (n == 0)
        return 0;
    // The outputs are written only now that the whole line has been accepted, so a refused line
    // leaves the caller's values untouched. Each of them may be NULL.
    if (count)
        *count = n;
    if (types)
        memcpy(types, pts, n);
    if (port)
        *port = (uint16_t)p;
    return 1;
}

int rtsp_get_remote_cap(rtsp_msg_buf* rx, const char* media, uint32_t* count, uint8_t* types,
                        uint16_t* port, const char* direction)
{
    return remote_cap_of(find_media(rx, media, direction), count, types, port);
}

// Copies the lines that follow the "m" line into the slots as "name=value", in order and whatever
// their name. The prefix tests further down, such as the one for "a=rtpmap:", depend on this form.
// Lines beyond RTSP_MEDIA_ATTR_NUM are dropped and a long line is cut to its slot.
static int media_attrs_of(rtsp_msg_buf* rx, HDRV* m, rtsp_media_attrs attrs)
{
    // All slots are emptied first, even for a missing medium, so that no attribute of an earlier
    // description survives.
    for (int i = 0; i < RTSP_MEDIA_ATTR_NUM; i++)
        attrs[i][0] = '\0';
    if (m == NULL)
        return 0;
    int i = 0;
    pps_wait_mutex(&rx->sdp_ctx);
    for (HDRV* h = next_line(rx, m); h && i < RTSP_MEDIA_ATTR_NUM; h = next_line(rx, h))
        snprintf(attrs[i++], RTSP_MEDIA_ATTR_LEN, "%s=%s", h->header, h->value_string);
    pps_post_mutex(&rx->sdp_ctx);
    return 1;
}

int rtsp_get_media_attrs(rtsp_msg_buf* rx, const char* media, rtsp_media_attrs attrs,
                         const char* direction)
{
    return media_attrs_of(rx, find_media(rx, media, direction), attrs);
}

// Gives the section's control URL without surrounding blanks. On failure out is an empty string
// whenever it has room for one, and an empty ctl is how a channel shows that it has no control
// URL.
static int media_control_of(rtsp_msg_buf* rx, HDRV* m, char* out, int size)
{
    if (out == NULL || size <= 0)
        return 0;
    out[0] = '\0';
    if (m == NULL)
        return 0;
    int ok = 0;
    for (HDRV* h = next_line(rx, m); h; h = next_line(rx, h)) {
        if (strcmp(h->header, "a") != 0 || strncmp(h->value_string, "control:", 8) != 0)
            continue;
        const char* c = h->value_string + 8;
        while (is_blank(*c))
            c++;
        int n = (int)strlen(c);
        while (n > 0 && is_blank(c[n - 1]))
            n--;
        // A cut URL would set up the wrong stream.
        if (n > 0 && n < size && n < RTSP_CTL_URL_LEN) {
            text_copy_n(out, size, c, (size_t)n);
            ok = 1;
        }
        // The first control line decides, even when its URL was empty or too long; a later one is
        // not tried.
        break;
    }
    return ok;
}

int rtsp_get_media_control(rtsp_msg_buf* rx, char* out, const char* media, int size,
                           const char* direction)
{
    return media_control_of(rx, find_media(rx, media, direction), out, size);
}

// npt seconds as ms, C-locale digits: "12.5" gives 12500; "now" and garbage give 0.
static uint32_t npt_ms(const char* s)
{
    uint64_t ms = 0;
    int i = 0;
    while (s[i] >= '0' && s[i] <= '9') {
        ms = ms * 10 + (uint64_t)(s[i] - '0');
        // Stops above 4294967 seconds, the most whole seconds that fit in 32 bits as ms. Testing
        // inside the loop also keeps a long run of digits from overflowing the 64-bit sum.
        if (ms > 0xFFFFFFFFull / 1000)
            return 0xFFFFFFFFu;
        i++;
    }
    ms *= 1000;
    if (s[i] == '.') {
        // The weight goes 100, 10, 1 and then 0, so digits after the third add nothing: "1.2345"
        // gives 1234.
        uint32_t scale = 100;
        for (i++; s[i] >= '0' && s[i] <= '9'; i++) {
            ms += (uint64_t)(s[i] - '0') * scale;
            scale /= 10;
        }
    }
    // The fraction can still push the sum over the limit: 4294967.5 seconds would be 4294967500 ms
    // and is capped.
    return ms > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)ms;
}

// Copies s without blanks; 0 when it has RTSP_RANGE_WORD_LEN or more characters.
static int squeeze(const char* s, int len, char* out)
{
    int o = 0;
    for (int i = 0; i < len; i++) {
        if (is_blank(s[i]))
            continue;
        if (o >= RTSP_RANGE_WORD_LEN - 1)
            return 0;
        out[o++] = s[i];
    }
    out[o] = '\0';
    return 1;
}

// "npt=start-end" (blanks allowed around its parts) into ms.
static int parse_npt(const char* p, uint32_t* start, uint32_t* end)
{
    while (is_blank(*p))
        p++;
    if (strncmp(p, "npt", 3) != 0)
        return 0;
    p += 3;
    while (is_blank(*p))
        p++;
    if (*p != '=')
        return 0;
    p++;
    // The first dash splits the range: " npt = 5 - 12.5" gives 5000 and 12500. An open end, as in
    // "npt=10-", leaves e empty and yields an end of 0.
    const char* dash = strchr(p, '-');
    if (dash == NULL)
        return 0;
    char s[RTSP_RANGE_WORD_LEN];
    char e[RTSP_RANGE_WORD_LEN];
    if (!squeeze(p, (int)(dash - p), s) || !squeeze(dash + 1, (int)strlen(dash + 1), e))
        return 0;
    *start = npt_ms(s);
    *end = npt_ms(e);
    return 1;
}

static int parse_range(const char* v, uint32_t* start, uint32_t* end)
{
    return parse_npt(v + 6, start, end);    // after "range:"
}

// Reads where playback starts from the Range header: "npt=12.5-" sets *start to 12500. *start is
// left alone when 0 is returned.
int rtsp_get_play_position(rtsp_msg_buf* rx, uint32_t* start)
{
    HDRV* h = rx ? rtsp_find_headline(rx, "Range") : NULL;
    uint32_t s = 0;
    uint32_t e = 0;
    // A missing header is treated as empty text, which then fails the digit test below.
    const char* v = h && h->value_string ? h->value_string : "";
    while (is_blank(*v))
        v++;
    // "npt=now-" of a live source names no position.
    const char* eq = strchr(v, '=');
    const char* first = eq ? eq + 1 : v;
    while (is_blank(*first))
        first++;
    // The digit test must come in addition to parse_npt, because npt_ms turns "now" and garbage
    // into 0 and that would pass for a real position at the beginning.
    if (*first < '0' || *first > '9' || !parse_npt(v, &s, &e))
        return 0;
    *start = s;
    return 1;
}

// Looks for "a=range:" among the session attributes only, so the walk ends at the first "m" line.
// The first such line decides, readable or not.
int rtsp_get_sdp_range(rtsp_msg_buf* rx, uint32_t* start, uint32_t* end)
{
    uint32_t s = 0;
    uint32_t e = 0;
    int found = 0;
    if (rx) {
        HDRV* h = (HDRV*)pps_lookup_start(&rx->sdp_ctx);
        // The first line is "v=": session attributes follow it.
        for (h = h ? (HDRV*)pps_lookup_next(&rx->sdp_ctx, h) : NULL; h && !is_media_line(h);
             h = (HDRV*)pps_lookup_next(&rx->sdp_ctx, h)) {
            if (strcmp(h->header, "a") == 0 && strncmp(h->value_string, "range:", 6) == 0) {
                found = parse_range(h->value_string, &s, &e);
                if (!found)
                    s = e = 0;
                break;
            }
        }
        pps_lookup_end(&rx->sdp_ctx);
    }
    // The outputs are set to 0 when no range was read, so only the return value tells a missing
    // range from one that is 0.
    if (start)
        *start = s;
    if (end)
        *end = e;
    return found;
}

// Considers session-level attributes only; the walk stops at the first "m" line.
int rtsp_is_broadcast_sdp(rtsp_msg_buf* rx)
{
    int found = 0;
    if (rx == NULL)
        return 0;
    for (HDRV* h = (HDRV*)pps_lookup_start(&rx->sdp_ctx); h && !is_media_line(h);
         h = (HDRV*)pps_lookup_next(&rx->sdp_ctx, h)) {
        if (strcmp(h->header, "a") == 0 && strstr(h->value_string, "type:broadcast")) {
            found = 1;
            break;
        }
    }
    pps_lookup_end(&rx->sdp_ctx);
    return found;
}

// Fills in the control URL of each channel; a medium that is not offered ends up with an empty
// one. The backchannel is settled first because the choice of the audio medium depends on it.
void rtsp_get_media_controls(rtsp_client_ctx* ctx, rtsp_msg_buf* rx)
{
    rtsp_media_channel* ch = ctx->channels;
    rtsp_get_media_control(rx, ch[RTSP_CH_VIDEO].ctl, "video", RTSP_CTL_URL_LEN, NULL);
    // Without a sendonly audio medium the backchannel flag is dropped, which is why the flag is
    // read again below instead of being kept in a variable.
    if (rtsp_flags(ctx) & RTSP_FLAG_BACKCHANNEL) {
        if (!rtsp_get_media_control(rx, ch[RTSP_CH_BACK].ctl, "audio", RTSP_CTL_URL_LEN,
                                    "sendonly"))
            rtsp_flags_change(ctx, RTSP_FLAG_BACKCHANNEL, 0);
    }
    // With a backchannel the recvonly audio is preferred, and the first audio medium is the
    // fallback. That fallback can land on the sendonly medium: if "track3" is the sole audio and
    // sendonly, both channels get "track3" and the check below empties the audio one.
    if ((rtsp_flags(ctx) & RTSP_FLAG_BACKCHANNEL) == 0 ||
        !rtsp_get_media_control(rx, ch[RTSP_CH_AUDIO].ctl, "audio", RTSP_CTL_URL_LEN,
                                "recvonly"))
        rtsp_get_media_control(rx, ch[RTSP_CH_AUDIO].ctl, "audio", RTSP_CTL_URL_LEN, NULL);
    // A camera that only takes sound offers one audio medium, the sendonly one: it is the
    // backchannel, never also the sound we play.
    if ((rtsp_flags(ctx) & RTSP_FLAG_BACKCHANNEL) &&
        strcmp(ch[RTSP_CH_AUDIO].ctl, ch[RTSP_CH_BACK].ctl) == 0)
        ch[RTSP_CH_AUDIO].ctl[0] = '\0';
    rtsp_get_media_control(rx, ch[RTSP_CH_METADATA].ctl, "application", RTSP_CTL_URL_LEN, NULL);
}

// When the medium is missing or its line is refused, the channel keeps its former types, port and
// attributes.
static void parse_channel(rtsp_msg_buf* rx, rtsp_media_channel* ch, const char* media,
                          const char* direction)
{
    if (!rtsp_get_remote_cap(rx, media, &ch->pt_num, ch->pt, &ch->r_port, direction))
        return;
    rtsp_get_media_attrs(rx, media, ch->attrs, direction);
}

int rtsp_parse_sdp_media(rtsp_client_ctx* ctx, rtsp_msg_buf* rx)
{
    // The result says that there was a body to read, not that a medium was found; the pt_num of a
    // channel tells that.
    if (ctx == NULL || rx == NULL || pps_node_count(&rx->sdp_ctx) == 0)
        return 0;
    rtsp_media_channel* ch = ctx->channels;
    parse_channel(rx, &ch[RTSP_CH_VIDEO], "video", NULL);
    if (rtsp_flags(ctx) & RTSP_FLAG_BACKCHANNEL) {
        parse_channel(rx, &ch[RTSP_CH_AUDIO], "audio", "recvonly");
        parse_channel(rx, &ch[RTSP_CH_BACK], "audio", "sendonly");
    } else {
        parse_channel(rx, &ch[RTSP_CH_AUDIO], "audio", NULL);
    }
    parse_channel(rx, &ch[RTSP_CH_METADATA], "application", NULL);
    return 1;
}

// Payload type and encoding word of an "a=rtpmap:96 H264/90000" slot.
static int rtpmap_of(const char* slot, uint32_t* pt, char* enc, int size)
{
    if (strncmp(slot, "a=rtpmap:", 9) != 0)
        return 0;
    // For "a=rtpmap:96 H264/90000" p points at "96", used becomes 2, and next_word goes on from
    // there to give "H264/90000".
    const char* p = slot + 9;
    int used = 0;
    uint32_t v = 0;
    if (!rtsp_parse_uint(p, (int)strlen(p), 255, &v, &used))
        return 0;
    int pos = used;
    if (!next_word(p, &pos, enc, size))
        return 0;
    if (pt)
        *pt = v;
    return 1;
}

// Codec detection rests on this first rtpmap line alone, whichever payload type it names.
static const char* first_rtpmap(rtsp_media_channel* ch)
{
    for (int i = 0; i < RTSP_MEDIA_ATTR_NUM; i++)
        if (strncmp(ch->attrs[i], "a=rtpmap:", 9) == 0)
            return ch->attrs[i];
    return NULL;
}

static uint32_t video_codec_of(rtsp_media_channel* ch)
{
    static const struct {
        const char* enc;
        uint32_t codec;
    } k_map[] = {{"H264/90000", VIDEO_CODEC_H264},
                 {"MP4V-ES/90000", VIDEO_CODEC_MP4},
                 {"JPEG/90000", VIDEO_CODEC_JPEG},
                 {"H265/90000", VIDEO_CODEC_H265}};
    uint32_t codec = VIDEO_CODEC_NONE;
    if (ch->pt_num == 0)
        return codec;
    // 26 is the static payload type of JPEG (RFC 3551) and needs no rtpmap line. A known encoding
    // in an rtpmap still overrides it, an unknown one does not.
    if (ch->pt[0] == 26)
        codec = VIDEO_CODEC_JPEG;
    char enc[ENC_WORD_LEN];
    const char* slot = first_rtpmap(ch);
    if (slot == NULL || !rtpmap_of(slot, NULL, enc, sizeof(enc)))
        return codec;
    // The whole word is compared, clock rate included, so "h264/90000" matches but "H264/48000"
    // does not.
    for (size_t i = 0; i < sizeof(k_map) / sizeof(k_map[0]); i++)
        if (strcasecmp(enc, k_map[i].enc) == 0)
            codec = k_map[i].codec;
    return codec;
}

void rtsp_get_video_codec(rtsp_client_ctx* ctx)
{
    uint32_t codec = video_codec_of(&ctx->channels[RTSP_CH_VIDEO]);
    // An unrecognised encoding leaves the stored codec as it was.
    if (codec != VIDEO_CODEC_NONE)
        ctx->media_info.v_codec = codec;
}

// Takes the first video medium whose codec is supported and stores it as the video channel. 0 is
// returned only when video is offered but none of it can be used; the codec is then
// VIDEO_CODEC_NONE and the channel has neither URL nor payload types.
int rtsp_select_video(rtsp_client_ctx* ctx, rtsp_msg_buf* rx)
{
    if (ctx == NULL || rx == NULL)
        return 1;
    rtsp_media_channel* vch = &ctx->channels[RTSP_CH_VIDEO];
    rtsp_media_channel cand;
    int n = 0;
    // n numbers the video media from 0 and also grows on continue. If the first has an unknown
    // encoding and the second is H264, the second round picks it. After the loop n is the number
    // of video media, so 0 means there were none.
    for (HDRV* m; (m = find_media_nth(rx, "video", NULL, n)) != NULL; n++) {
        // Each medium is tried in this scratch channel, cleared every round, so a rejected one
        // leaves no trace in the session's channel.
        memset(&cand, 0, sizeof(cand));
        if (!remote_cap_of(m, &cand.pt_num, cand.pt, &cand.r_port))
            continue;
        media_attrs_of(rx, m, cand.attrs);
        uint32_t codec = video_codec_of(&cand);
        if (codec == VIDEO_CODEC_NONE)
            continue;
        media_control_of(rx, m, cand.ctl, sizeof(cand.ctl));
        // Only the fields read from the description are replaced; anything else in the channel
        // stays.
        memcpy(vch->ctl, cand.ctl, sizeof(vch->ctl));
        vch->pt_num = cand.pt_num;
        memcpy(vch->pt, cand.pt, sizeof(vch->pt));
        vch->r_port = cand.r_port;
        memcpy(vch->attrs, cand.attrs, sizeof(vch->attrs));
        ctx->media_info.v_codec = codec;
        return 1;
    }
    if (n == 0)
        return 1;   // no video at all: audio or metadata alone still play
    log_print_lv(LOG_LV_ERROR, "%s, no video track with a supported codec\r\n", "rtsp_select_video");
    vch->ctl[0] = '\0';
    vch->pt_num = 0;
    ctx->media_info.v_codec = VIDEO_CODEC_NONE;
    return 0;
}

// Works out an audio format for both the played sound and the backchannel. What the description
// does not tell is left as the caller had it, so defaults have to be in place before the call.
static void audio_codec_of(rtsp_media_channel* ch, uint32_t* codec, uint32_t* rate,
                           uint32_t* channels, uint32_t* bps)
{
    if (ch->pt_num == 0)
        return;
    // 0, 8 and 9 are static payload types of RFC 3551 and may come without an rtpmap line. If
    // there is one, its encoding name takes precedence.
    if (ch->pt[0] == 0)
        *codec = AUDIO_CODEC_G711U;
    else if (ch->pt[0] == 8)
        *codec = AUDIO_CODEC_G711A;
    else if (ch->pt[0] == 9)
        *codec = AUDIO_CODEC_G722;

    char enc[ENC_WORD_LEN];
    const char* slot = first_rtpmap(ch);
    if (slot && rtpmap_of(slot, NULL, enc, sizeof(enc))) {
        uppercase(enc);
        // The number after "G726-" is the bit rate in kbit/s, and at 8000 samples a second an
        // eighth of it is the bits per sample: "G726-32/8000" gives 4. Without a usable number 2
        // is assumed.
        if (strstr(enc, "G726")) {
            uint32_t bits = 0;
            int el = (int)strlen(enc);
            if (el > 5)
                rtsp_parse_uint(enc + 5, el - 5, 1000, &bits, NULL);
            *codec = AUDIO_CODEC_G726;
            *bps = bits / 8 ? bits / 8 : 2;
        } else if (strstr(enc, "G722")) {
            *codec = AUDIO_CODEC_G722;
        } else if (strstr(enc, "PCMU")) {
            *codec = AUDIO_CODEC_G711U;
        } else if (strstr(enc, "PCMA")) {
            *codec = AUDIO_CODEC_G711A;
        } else if (strstr(enc, "MPEG4-GENERIC")) {
            *codec = AUDIO_CODEC_AAC;
        } else if (strstr(enc, "OPUS")) {
            *codec = AUDIO_CODEC_OPUS;
        }
        // The parts after the name are the rate and the channel count: "MPEG4-GENERIC/48000/2"
        // gives 48000 and 2, and "PCMU/8000" without a second slash gives 1 channel.
        const char* s1 = strchr(enc, '/');
        uint32_t v = 0;
        if (s1 && rtsp_parse_uint(s1 + 1, (int)strlen(s1 + 1), 1000000, &v, NULL))
            *rate = v;
        const char* s2 = s1 ? strchr(s1 + 1, '/') : NULL;
        v = 0;
        if (s2 && rtsp_parse_uint(s2 + 1, (int)strlen(s2 + 1), 255, &v, NULL))
            *channels = v;
        else if (s2 == NULL)
            *channels = 1;
    }
    // This has to follow the rtpmap parsing, since it overrides the rate taken from there.
    if (*codec == AUDIO_CODEC_G722) {
        // RFC 3551 4.5.2: G.722 is sampled at 16 kHz but its RTP clock says 8000.
        *rate = RTSP_G722_RATE;
        *channels = 1;
    } else if (*codec == AUDIO_CODEC_OPUS) {
        *rate = RTSP_OPUS_RATE;
    }
}

void rtsp_get_audio_codec(rtsp_client_ctx* ctx)
{
    rtsp_media_info* mi = &ctx->media_info;
    audio_codec_of(&ctx->channels[RTSP_CH_AUDIO], &mi->a_codec, &mi->sample_rate, &mi->channels,
                   &mi->bit_per_sample);
}

void rtsp_get_bc_codec(rtsp_client_ctx* ctx)
{
    rtsp_bc_info* bc = &ctx->bc;
    audio_codec_of(&ctx->channels[RTSP_CH_BACK], &bc->codec, &bc->sample_rate, &bc->channels,
                   &bc->bit_per_sample);
}

// Reads the picture size from a line such as "a=x-dimensions:1920,1080". The RTP header for JPEG
// (RFC 2435) holds each side in one byte in units of 8 pixels, at most 2040, so larger pictures
// need another source. The first such line decides, and w and h are set only when both numbers are
// readable.
int rtsp_get_mjpeg_size(rtsp_client_ctx* ctx, uint32_t* w, uint32_t* h)
{
    rtsp_media_channel* ch = &ctx->channels[RTSP_CH_VIDEO];
    for (int i = 0; i < RTSP_MEDIA_ATTR_NUM; i++) {
        const char* s = ch->attrs[i];
        if (strncasecmp(s, "a=x-dimensions:", 15) != 0)
            continue;
        s += 15;
        while (is_blank(*s))
            s++;
        uint32_t a = 0;
        uint32_t b = 0;
        int used = 0;
        if (!rtsp_parse_uint(s, (int)strlen(s), 65535, &a, &used) || s[used] != ',')
            return 0;
        s += used + 1;
        while (is_blank(*s))
            s++;
        if (!rtsp_parse_uint(s, (int)strlen(s), 65535, &b, NULL))
            return 0;
        if (w)
            *w = a;
        if (h)
            *h = b;
        return 1;
    }
    return 0;
}

// Works in two passes: the rtpmap lines give the payload type of the encoding, then the fmtp line
// of that type gives the parameters. For "H264/90000" mapped to 96, "a=fmtp:96
// packetization-mode=1" yields "packetization-mode=1".
static int get_fmtp(rtsp_media_channel* ch, const char* encoding, int* pt, char* out, int size)
{
    char want[ENC_WORD_LEN];
    char enc[ENC_WORD_LEN];
    if (out == NULL || size <= 0 || encoding == NULL)
        return 0;
    out[0] = '\0';
    text_copy(want, sizeof(want), encoding);
    uppercase(want);

    uint32_t p = 0;
    int found = 0;
    for (int i = 0; i < RTSP_MEDIA_ATTR_NUM && !found; i++) {
        if (!rtpmap_of(ch->attrs[i], &p, enc, sizeof(enc)))
            continue;
        uppercase(enc);
        // A prefix is enough, so a caller can ask for "MPEG4-GENERIC" and match
        // "MPEG4-GENERIC/48000/2". The loop ends on the match, which leaves p at that line's
        // payload type.
        found = strncmp(enc, want, strlen(want)) == 0;
    }
    if (!found || p < 1)
        return 0;
    if (pt)
        *pt = (int)p;

    // The search starts again from the first slot, so an fmtp line placed before its rtpmap is
    // found too.
    for (int i = 0; i < RTSP_MEDIA_ATTR_NUM; i++) {
        const char* s = ch->attrs[i];
        if (strncmp(s, "a=fmtp:", 7) != 0)
            continue;
        uint32_t fp = 0;
        int used = 0;
        // The payload type must match whole: "a=fmtp:9" is not the line of 96.
        if (!rtsp_parse_uint(s + 7, (int)strlen(s + 7), 255, &fp, &used) || fp != p)
            continue;
        // A slot filled to the brim may have lost the end of a parameter set.
        if ((int)strlen(s) >= RTSP_MEDIA_ATTR_LEN - 1)
            return 0;
        s += 7 + used;
        while (is_blank(*s))
            s++;
        text_copy(out, size, s);
        return 1;
    }
    // The encoding exists but has no fmtp line: this is success with an empty out, and callers
    // find out when they look for their parameter.
    return 1;
}

int rtsp_get_video_fmtp(rtsp_client_ctx* ctx, const char* encoding, int* pt, char* out, int size)
{
    return ctx ? get_fmtp(&ctx->channels[RTSP_CH_VIDEO], encoding, pt, out, size) : 0;
}

int rtsp_get_audio_fmtp(rtsp_client_ctx* ctx, const char* encoding, int* pt, char* out, int size)
{
    return ctx ? get_fmtp(&ctx->channels[RTSP_CH_AUDIO], encoding, pt, out, size) : 0;
}

// Copies the value of one "name=value" parameter. An empty value counts as found and gives an
// empty string.
int rtsp_get_fmtp_param(const char* fmtp, const char* name, char* out, int size)
{
    char key[SDP_WORD_LEN];
    if (fmtp == NULL || name == NULL || out == NULL || size <= 0)
        return 0;
    out[0] = '\0';
    int kl = snprintf(key, sizeof(key), "%s=", name);
    if (kl <= 1 || kl >= (int)sizeof(key))
        return 0;
    const char* p = strstr(fmtp, key);
    if (p == NULL)
        return 0;
    p += kl;
    int n = 0;
    // Only a semicolon, a blank or the end closes the value, so commas between parameter sets and
    // the "=" padding of base64 stay in it.
    while (p[n] != '\0' && p[n] != ';' && !is_blank(p[n]))
        n++;
    // A value that does not fit is refused, because a shortened parameter set or config would
    // decode to something wrong.
    if (n >= size)
        return 0;
    text_copy_n(out, size, p, (size_t)n);
    return 1;
}

int rtsp_get_h264_sprop(const char* fmtp, char* out, int size)
{
    return rtsp_get_fmtp_param(fmtp, "sprop-parameter-sets", out, size);
}

// Reads the three H.265 parameter sets as base64 text, and whether packets carry DONL fields. An
// absent set leaves its output empty and is no error; one that is present but does not fit makes
// the result 0.
int rtsp_get_h265_sprop(const char* fmtp, char* vps, char* sps, char* pps, int size,
                        uint32_t* don)
{
    char v[RTSP_PARAM_LEN];
    if (don)
        *don = 0;
    // The number is only checked, not kept: if it cannot be read the whole fmtp is refused.
    if (rtsp_get_fmtp_param(fmtp, "sprop-depack-buf-nalus", v, sizeof(v))) {
        uint32_t n = 0;
        if (v[0] == '\0' || !rtsp_parse_uint(v, (int)strlen(v), 0x7FFFFFFF, &n, NULL))
            return 0;
    }
    // DONL fields are present when sprop-max-don-diff is above 0 (RFC 7798 7.1).
    if (rtsp_get_fmtp_param(fmtp, "sprop-max-don-diff", v, sizeof(v))) {
        uint32_t n = 0;
        if (rtsp_parse_uint(v, (int)strlen(v), 0x7FFFFFFF, &n, NULL) && n > 0 && don)
            *don = 1;
    }
    int ok = 1;
    // The names and outs run in the same order, VPS, SPS, PPS, and callers rely on it when they
    // index their sets.
    const char* names[3] = {"sprop-vps", "sprop-sps", "sprop-pps"};
    char* outs[3] = {vps, sps, pps};
    for (int i = 0; i < 3; i++) {
        if (outs[i] == NULL)
            continue;
        outs[i][0] = '\0';
        if (strstr(fmtp, names[i]) && !rtsp_get_fmtp_param(fmtp, names[i], outs[i], size))
            ok = 0;
    }
    return ok;
}

int rtsp_get_mpeg4_config_text(const char* fmtp, char* out, int size)
{
    return rtsp_get_fmtp_param(fmtp, "config", out, size);
}

static int fmtp_bits(const char* fmtp, const char* name, uint32_t* out)
{
    char v[RTSP_PARAM_LEN];
    if (!rtsp_get_fmtp_param(fmtp, name, v, sizeof(v)))
        return 1;   // absent: the default stays
    uint32_t n = 0;
    // A width above RTSP_AAC_FIELD_MAX or without digits fails, unlike an absent one.
    if (!rtsp_parse_uint(v, (int)strlen(v), RTSP_AAC_FIELD_MAX, &n, NULL))
        return 0;
    *out = n;
    return 1;
}

int rtsp_get_aac_fmtp(const char* fmtp, char* config, int size, uint32_t* size_length,
                      uint32_t* index_length, uint32_t* index_delta_length)
{
    // config is required: without it the call fails before any of the three widths is touched.
    if (!rtsp_get_fmtp_param(fmtp, "config", config, size))
        return 0;
    return fmtp_bits(fmtp, "sizelength", size_length) &&
           fmtp_bits(fmtp, "indexlength", index_length) &&
           fmtp_bits(fmtp, "indexdeltalength", index_delta_length);
}

// Passes one unit to the video callback. The pointer is tested and called within one hold of
// cb_mutex, so code that changes it under the same mutex cannot do so between the test and the end
// of the call.
static void deliver(rtsp_client_ctx* ctx, uint8_t* data, int len)
{
    sys_os_mutex_enter(ctx->cb_mutex);
    if (ctx->video_cb)
        ctx->video_cb(data, len, 0, 0, ctx->user);
    sys_os_mutex_leave(ctx->cb_mutex);
}

// base64 text (len characters) behind a start code; the unit length, 0 when it decodes to
// nothing or does not fit max bytes.
static int decode_set(const char* text, int len, uint8_t* out, int max)
{
    // max covers the decoded bytes alone, so out needs RTSP_START_CODE_LEN bytes more. "Z0IAKQ=="
    // decodes to 67 42 00 29 and becomes the 8-byte unit 00 00 00 01 67 42 00 29.
    memcpy(out, k_start_code, RTSP_START_CODE_LEN);
    int n = base64_decode(text, len, out + RTSP_START_CODE_LEN, max);
    return n > 0 ? n + RTSP_START_CODE_LEN : 0;
}

// Hands the H.264 parameter sets of the description to the video callback, one unit per call in
// the order they are listed. Returns 1 when at least one was delivered.
int rtsp_send_h264_params(rtsp_client_ctx* ctx)
{
    char fmtp[RTSP_FMTP_LEN];
    char sprop[RTSP_H264_SPROP_LEN];
    uint8_t unit[RTSP_START_CODE_LEN + RTSP_H264_SET_MAX];
    if (ctx == NULL || !rtsp_get_video_fmtp(ctx, "H264/90000", NULL, fmtp, sizeof(fmtp)) ||
        !rtsp_get_h264_sprop(fmtp, sprop, sizeof(sprop)))
        return 0;
    // Every comma separates a set: an SPS and several PPS are common.
    int sent = 0;
    const char* p = sprop;
    while (*p) {
        const char* c = strchr(p, ',');
        int len = c ? (int)(c - p) : (int)strlen(p);
        // An empty piece between two commas and a set that does not decode are passed over, and
        // the ones after them are still sent.
        int n = len > 0 ? decode_set(p, len, unit, RTSP_H264_SET_MAX) : 0;
        if (n > 0) {
            deliver(ctx, unit, n);
            sent++;
        }
        if (c == NULL)
            break;
        p = c + 1;
    }
    return sent > 0;
}

int rtsp_send_h265_params(rtsp_client_ctx* ctx)
{
    char fmtp[RTSP_FMTP_LEN];
    char sets[3][RTSP_H265_SPROP_LEN];
    uint8_t unit[RTSP_START_CODE_LEN + RTSP_H265_SET_MAX];
    uint32_t don = 0;
    if (ctx == NULL || !rtsp_get_video_fmtp(ctx, "H265/90000", NULL, fmtp, sizeof(fmtp)) ||
        !rtsp_get_h265_sprop(fmtp, sets[0], sets[1], sets[2], RTSP_H265_SPROP_LEN, &don))
        return 0;
    // Stored before any unit goes out, and kept even if no set turns out to be usable.
    ctx->h265_don = don;
    int sent = 0;
    for (int i = 0; i < 3; i++) {
        // A set the description does not name is skipped, whereas a VPS or SPS that is there but
        // cannot be decoded ends the loop below.
        if (sets[i][0] == '\0')
            continue;
        int n = decode_set(sets[i], (int)strlen(sets[i]), unit, RTSP_H265_SET_MAX);
        if (n <= 0) {
            if (i < 2)
                break;  // without VPS or SPS the PPS is of no use
            continue;
        }
        deliver(ctx, unit, n);
        sent++;
    }
    return sent > 0;
}

// Hexadecimal text into bytes; 0 for an odd length or any other character.
static int hex_config(const char* text, uint8_t* out, int size)
{
    int len = (int)strlen(text);
    // Two digits make one byte, so "1190" needs a size of 2. The lower limit turns away empty
    // text.
    if (len < 2 || (len & 1) || len / 2 > size)
        return 0;
    return hex_str_to_bin(text, len, out, size);
}

int rtsp_get_mpeg4_config(rtsp_client_ctx* ctx, uint8_t* out, int size, int* len)
{
    char fmtp[RTSP_FMTP_LEN];
    char cfg[RTSP_MPEG4_CONFIG_LEN];
    if (ctx == NULL || out == NULL ||
        !rtsp_get_video_fmtp(ctx, "MP4V-ES/90000", NULL, fmtp, sizeof(fmtp)) ||
        !rtsp_get_mpeg4_config_text(fmtp, cfg, sizeof(cfg)))
        return 0;
    int n = hex_config(cfg, out, size);
    if (n <= 0)
        return 0;
    if (len)
        *len = n;
    return 1;
}

int rtsp_get_aac_config(rtsp_client_ctx* ctx, uint32_t* size_length, uint32_t* index_length,
                        uint32_t* index_delta_length)
{
    char fmtp[RTSP_FMTP_LEN];
    char cfg[RTSP_AAC_CONFIG_LEN];
    // These defaults reach the caller even when the fmtp line is missing, so the widths are usable
    // after a result of 0 too.
    uint32_t sl = RTSP_AAC_SIZE_LEN;
    uint32_t il = RTSP_AAC_INDEX_LEN;
    uint32_t idl = RTSP_AAC_INDEX_DELTA;
    if (ctx == NULL || ctx->media_info.a_codec != AUDIO_CODEC_AAC)
        return 0;
    int ok = rtsp_get_audio_fmtp(ctx, "MPEG4-GENERIC", NULL, fmtp, sizeof(fmtp)) &&
             rtsp_get_aac_fmtp(fmtp, cfg, sizeof(cfg), &sl, &il, &idl);
    if (ok) {
        uint8_t bytes[RTSP_AAC_CONFIG_LEN / 2];
        int n = hex_config(cfg, bytes, sizeof(bytes));
        if (n > 0) {
            // The new block is allocated before the old one is freed, so a failed malloc leaves
            // the former config and its length intact. media_info owns the block, and freeing the
            // old one lets the function run again without a leak.
            uint8_t* p = (uint8_t*)malloc((size_t)n);
            if (p) {
                memcpy(p, bytes, (size_t)n);
                free(ctx->media_info.audio_spec);
                ctx->media_info.audio_spec = p;
                ctx->media_info.audio_spec_len = (uint32_t)n;
            }
        }
    }
    if (size_length)
        *size_length = sl;
    if (index_length)
        *index_length = il;
    if (index_delta_length)
        *index_delta_length = idl;
    // ok tells that the fmtp parameters were read. It stays 1 when the config text was not valid
    // hex, so audio_spec has to be checked on its own.
    return ok;
}

// Copies a unit into the caller's buffer (room in *len on entry).
static int put_unit(const uint8_t* unit, int n, uint8_t* out, int* len)
{
    if (out == NULL || len == NULL || n > *len)
        return 0;
    memcpy(out, unit, (size_t)n);
    *len = n;
    return 1;
}

// Picks one SPS and one PPS from the description and writes each with its start code. On entry
// *sps_len and *pps_len must hold the room in the buffers, and the result is 1 only when both were
// stored.
int rtsp_get_h264_params(rtsp_client_ctx* ctx, uint8_t* sps, int* sps_len, uint8_t* pps,
                         int* pps_len)
{
    char fmtp[RTSP_FMTP_LEN];
    char sprop[RTSP_H264_SPROP_LEN];
    uint8_t unit[RTSP_START_CODE_LEN + RTSP_H264_SET_MAX];
    if (ctx == NULL || !rtsp_get_video_fmtp(ctx, "H264/90000", NULL, fmtp, sizeof(fmtp)) ||
        !rtsp_get_h264_sprop(fmtp, sprop, sizeof(sprop)))
        return 0;
    int have_sps = 0;
    int have_pps = 0;
    const char* p = sprop;
    while (*p) {
        const char* c = strchr(p, ',');
        int len = c ? (int)(c - p) : (int)strlen(p);
        int n = len > 0 ? decode_set(p, len, unit, RTSP_H264_SET_MAX) : 0;
        if (n > RTSP_START_CODE_LEN) {
            // The low five bits of the first byte are the H.264 unit type: 0x67 gives 7, an SPS,
            // and 0x68 gives 8, a PPS. The length test above guarantees that this byte exists.
            int type = unit[RTSP_START_CODE_LEN] & 0x1F;
            // The first set of each type that fits is kept. One that is too big leaves the flag at
            // 0, so a later set of the same type can still be taken.
            if (type == 7 && !have_sps)
                have_sps = put_unit(unit, n, sps, sps_len);
            else if (type == 8 && !have_pps)
                have_pps = put_unit(unit, n, pps, pps_len);
        }
        if (c == NULL)
            break;
        p = c + 1;
    }
    return have_sps && have_pps;
}

// Needs all three sets, unlike rtsp_send_h265_params, and does not store don in ctx. A failure at
// a later set leaves the earlier buffers already written.
int rtsp_get_h265_params(rtsp_client_ctx* ctx, uint8_t* sps, int* sps_len, uint8_t* pps,
                         int* pps_len, uint8_t* vps, int* vps_len)
{
    char fmtp[RTSP_FMTP_LEN];
    char sets[3][RTSP_H265_PARAM_LEN];
    uint8_t unit[RTSP_START_CODE_LEN + RTSP_H265_SET_MAX];
    uint32_t don = 0;
    if (ctx == NULL || !rtsp_get_video_fmtp(ctx, "H265/90000", NULL, fmtp, sizeof(fmtp)) ||
        !rtsp_get_h265_sprop(fmtp, sets[0], sets[1], sets[2], RTSP_H265_PARAM_LEN, &don))
        return 0;
    // Ordered VPS, SPS, PPS to line up with sets, which differs from the order of the parameters.
    uint8_t* outs[3] = {vps, sps, pps};
    int* lens[3] = {vps_len, sps_len, pps_len};
    for (int i = 0; i < 3; i++) {
        if (sets[i][0] == '\0')
            return 0;
        int n = decode_set(sets[i], (int)strlen(sets[i]), unit, RTSP_H265_SET_MAX);
        if (n <= RTSP_START_CODE_LEN || !put_unit(unit, n, outs[i], lens[i]))
            return 0;
    }
    return 1;
}
