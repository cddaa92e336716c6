// The observer the encoding tests give the encoder: it answers the colour choice and takes
// every frame, counting them.
#pragma once

#include "pipeline/frame_encoder.h"

class CAllFrames : public IFrameEncodeObserver {
  public:
    explicit CAllFrames(bool colorMatching = true) : m_bColorMatching(colorMatching) {}
    bool ColorMatching() override { return m_bColorMatching; }
    bool OnFrameAppended(int) override {
        ++m_nAppended;
        return true;
    }
    int Appended() const { return m_nAppended; }

  private:
    bool m_bColorMatching;
    int m_nAppended = 0;
};
