// The size budget: the largest picture size, in the frames' proportions and even numbers,
// whose GIF is estimated to fit a number of bytes, chosen from estimates at a few sizes each
// about half the area of the one before; and the second, smaller try when a file came out
// too large after all.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/frame_encoder.h"

// The share of the budget the second try aims at: the estimate from a few frames is rough,
// and the file must not exceed the budget.
constexpr int64_t kRetryAimPercent = 85;

// The settings at about `area` pixels, in the frames' proportions, even numbers, at most the
// frames' size.
FrameEncodeSettings AtArea(FrameEncodeSettings s, double area);

double AreaOf(const FrameEncodeSettings& s);

// A GIF's bytes against its area in pixels: estimated at a few sizes, and between those
// taken as a power of the area (smaller pictures cost more bytes a pixel, so a straight line
// between two sizes would promise too much in between).
class CBytesBySize {
  public:
    void Add(double area, int64_t bytes) { m_points.push_back({area, double(bytes)}); }

    // The bytes estimated at exactly `area`, if they were.
    std::optional<int64_t> At(double area) const {
        for (const Point& p : m_points) {
            if (p.area == area) return static_cast<int64_t>(p.bytes);
        }
        return std::nullopt;
    }

    // The area whose bytes are about `target`, between the largest point under it and the
    // smallest over it, each estimate scaled by `scale`.
    double AreaFor(int64_t target, double scale = 1.0) const {
        const Point* under = nullptr;
        const Point* over = nullptr;
        for (const Point& p : m_points) {
            if (p.bytes * scale <= target) {
                if (!under || p.area > under->area) under = &p;
            } else if (!over || p.area < over->area) {
                over = &p;
            }
        }
        if (!under) return 0;
        if (!over || over->bytes <= under->bytes) return under->area;
        const double power =
            std::log(over->bytes / under->bytes) / std::log(over->area / under->area);
        return under->area * std::pow(target / (under->bytes * scale), 1.0 / power);
    }

  private:
    struct Point {
        double area;
        double bytes;
    };
    std::vector<Point> m_points;
};

// Why the budget is refused: "even at 64x36 the GIF `how` 12 kB, more than the 10 kB allowed".
std::string BudgetRefusal(const FrameEncodeSettings& s, int64_t bytes, int64_t maxBytes,
                          const char* how);

// The budget's settings: the smaller-file mode (lossless unless lossy is asked for), the frames'
// own size as the largest.
FrameEncodeSettings BudgetSettings(FrameEncodeSettings s, int64_t maxBytes);

// The sizes the budget estimates at, from the frames' size down to the smallest, each about
// half the area of the one before.
std::vector<FrameEncodeSettings> BudgetSizes(const FrameEncodeSettings& s);

// Chooses the size into `chosen` from the estimates `estimate` makes at the budget's sizes
// (the largest first, then the smallest, then down from the largest until one fits), with
// `result` giving its size and estimated bytes. With `anySize`, `estimate` can estimate any
// size, and the size chosen between two of them is estimated itself too. False with `result`
// set otherwise: a frame failed (as `estimate` set it), or even the smallest size does not
// fit (BudgetUnreachable).
bool ChooseSize(const FrameEncodeSettings& s, int64_t maxBytes,
                const std::function<bool(const FrameEncodeSettings&, int64_t&)>& estimate,
                bool anySize, FrameEncodeSettings& chosen, CBytesBySize& sizes, RunResult& result);

// With no smaller level `asked` for, a normal GIF at the frames' size that is estimated to fit
// is made as without a budget: the same bytes, and sooner than in the smaller-file mode. Makes
// `chosen` normal when it fits, with its estimate in `bytes`; false when the estimate fails
// (as `estimate` says).
bool PreferNormal(SmallerLevel asked, int64_t maxBytes,
                  const std::function<bool(const FrameEncodeSettings&, int64_t&)>& estimate,
                  FrameEncodeSettings& chosen, int64_t& bytes);
