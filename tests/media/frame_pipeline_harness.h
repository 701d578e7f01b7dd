#pragma once
// What the frame pipeline tests share: frames that free themselves, pixel probes of a BGR24
// picture, and a pipeline with an injected clock and a null renderer, driven by hand.
#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "frame_pipeline.h"
#include "video_test_stream.h"

// Named: the test sources are built as one unit, beside other files' helpers.
namespace frame_pipeline_test {

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// BGR24 pixel at (x, y).
inline const uint8_t* bgr_at(const AVFrame* f, int x, int y)
{
    return f->data[0] + (ptrdiff_t)y * f->linesize[0] + x * 3;
}

inline bool is_red(const uint8_t* bgr) { return bgr[2] > 200 && bgr[1] < 60 && bgr[0] < 60; }
inline bool is_blue(const uint8_t* bgr) { return bgr[0] > 200 && bgr[1] < 60 && bgr[2] < 60; }

struct Harness {
    CFramePipeline pipe;
    CNullVideoRender* render = nullptr;
    int renderFormat = 2;   // application id the factory's renderer asks for
    int factoryCalls = 0;
    bool factoryFails = false;
    uint32_t now = 5000;
    double rate = 0;

    Harness()
    {
        pipe.setClock([this] { return now; });
        pipe.setFrameRateSource([this] { return rate; });
        pipe.setRenderFactory([this](uintptr_t, int w, int h) -> CVideoRender* {
            factoryCalls++;
            if (factoryFails)
                return nullptr;
            render = new CNullVideoRender(renderFormat);
            render->init(0, w, h, renderFormat);
            return render;
        });
    }
    void push(const uint8_t* top, const uint8_t* bottom, int64_t pts, int w = 64, int h = 48)
    {
        FramePtr f(make_two_tone_frame(w, h, top, bottom, pts));
        pipe.onVideoFrame(f.get());
    }
    int64_t lastPts()
    {
        FramePtr f(render ? render->lastFrame() : nullptr);
        return f ? f->pts : -1;
    }
};

}  // namespace frame_pipeline_test
