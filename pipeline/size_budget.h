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

// The settings at about `area` pixels, in the frames' proportions, even numbers, at most the
// frames' size; the frames' own size (odd or even) from their area up.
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
std::string BudgetRefusal(const FrameEncodeSettings& s, int64_t bytes, const char* how);

// The budget's settings: the default encoding when it is the one asked for (with colour
// matching), otherwise the smaller-file mode (lossless unless lossy is asked for); the frames'
// own size as the largest, and an encoding that stops once it is past the budget.
FrameEncodeSettings BudgetSettings(FrameEncodeSettings s, bool colorMatching);

// The sizes the budget estimates at, from the frames' size down to the smallest, each about
// half the area of the one before.
std::vector<FrameEncodeSettings> BudgetSizes(const FrameEncodeSettings& s);

// The bytes of the GIF at the settings `at`, estimated from pairs of the run's frames or of
// samples of them; false, with `failed` saying why, when that cannot be done.
using BudgetEstimate =
    std::function<bool(const FrameEncodeSettings& at, int64_t& bytes, RunResult& failed)>;
// How much of the picture the default encoding keeps at the settings `at`: the PSNR of its
// result scaled back to the frames' size, against the frames (EstimatePicture).
using BudgetPicture =
    std::function<bool(const FrameEncodeSettings& at, double& psnr, RunResult& failed)>;

// What the budget chose, and what it estimated on the way.
struct BudgetChoice {
    FrameEncodeSettings settings;  // the size chosen, in the smaller-file mode or a normal GIF
    int64_t bytes =
        0;  // the estimate there (0 when the size was chosen before in the smaller mode)
    CBytesBySize sizes;  // the smaller-file mode's estimates by area
    bool colorMatching = true;
};

// The size budget's one choice, for every program and whatever the estimates come from: the
// largest size (the largest first, then the smallest, then down from the largest until one
// fits) whose GIF is estimated to fit kAimPercent of settings.maxBytes in the smaller-file
// mode, a size between two estimated ones taken where the bytes are interpolated to meet that
// share, estimated itself, and taken again at least 3% smaller (and estimated) when it misses.
// One rule refuses a budget: the smallest size's estimate is more than settings.maxBytes. An
// estimate within the budget but above the aim takes the smallest size.
// With no smaller level asked for, a normal GIF at the frames' size that is estimated to fit is
// taken instead (the same bytes as without a budget, and sooner). With `sizeChosen` the frames'
// size is the one, chosen before, and only the normal GIF is estimated there. Succeeded with
// `choice` and its size and estimate in the result; BudgetUnreachable, with the reason and the
// smallest size's estimate, when even that size would not fit; the estimate's failure otherwise.
// With the default encoding, a size smaller than the frames' gives way to the frames' size at
// the highest lower quality that fits, when `picture` finds that it keeps more of the picture;
// the result gives the quality chosen.
[[nodiscard]] RunResult ChooseWithinBudget(const FrameEncodeSettings& settings, bool colorMatching,
                                           const BudgetEstimate& estimate,
                                           const BudgetPicture& picture, bool sizeChosen,
                                           BudgetChoice& choice);

// The next try after the file of the settings `tried` came to `madeBytes`, more than the budget
// (foreseen by an encoding that stopped once past it): after a normal GIF, the same size in
// the smaller-file mode; otherwise a smaller size, at least 10% smaller and never below the
// smallest, aimed at kRetryAimPercent of the budget on the estimates scaled by how far the one
// of the size tried was from its file (the smallest size with `toSmallest`, or when the
// smallest alone would meet that aim so scaled). It stops once past the budget too. False,
// with `result`, when there is no next try: BudgetUnreachable (with the reason) when the size
// tried was the smallest; the estimate's failure when one fails.
[[nodiscard]] bool RetrySettings(BudgetChoice& choice, const FrameEncodeSettings& tried,
                                 int64_t madeBytes, bool toSmallest, const BudgetEstimate& estimate,
                                 FrameEncodeSettings& retry, RunResult& result);
