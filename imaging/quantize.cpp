#include "imaging/quantize.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

#include "imaging/dither.h"
#include "imaging/last_error.h"
#include "imaging/palette.h"

namespace {

constexpr int kLevels = 6;  // root (0) to the 5-5-5 leaves (5)
constexpr int kLeaves = 32768;

struct OctreeNode {
    // 64-bit sums keep the true mean colour of cells holding billions of pixels.
    uint64_t sum[3];
    uint32_t count;       // pixels this node stands for as a colour; non-zero = a palette colour
    uint32_t population;  // pixels anywhere below or in this node
    uint8_t childMask;    // slots whose pixels have not been folded into this node
};

struct HeapItem {
    uint8_t level;
    uint16_t index;
};

// Each channel value's share of the leaf index: bit b (7..3) of red, green and blue lands at
// 3 * (b - 3) + 2, + 1 and + 0, so the leaf index interleaves the channels, red highest.
struct LeafBits {
    uint16_t share[3][256];
    LeafBits() {
        for (int v = 0; v < 256; ++v) {
            for (int ch = 0; ch < 3; ++ch) {
                uint16_t bits = 0;
                for (int b = 7; b >= 3; --b) {
                    if (v & (1 << b))
                        bits = static_cast<uint16_t>(bits | 1 << (3 * (b - 3) + 2 - ch));
                }
                share[ch][v] = bits;
            }
        }
    }
};

const LeafBits kLeafBits;

class Octree {
  public:
    Octree() {
        int32_t nodes = 1;
        for (int level = 0; level < kLevels; ++level, nodes *= 8) {
            m_levels[level].assign(static_cast<size_t>(nodes), OctreeNode{});
        }
        m_heap.resize(kLeaves + 1);
        m_occupied.reserve(kLeaves);
    }

    // Back to an empty tree for the next picture. Only the leaves a picture occupied were
    // touched, so only those are cleared; the upper levels are small.
    void Clear() {
        for (int level = 0; level < 5; ++level) {
            std::fill(m_levels[level].begin(), m_levels[level].end(), OctreeNode{});
        }
        for (const uint16_t leaf : m_occupied) m_levels[5][leaf] = OctreeNode{};
        m_occupied.clear();
        m_nItems = 0;
    }

    void Count(const uint8_t* rgb, int32_t width, int32_t height, int32_t rowStride, int redByte,
               int blueByte) {
        OctreeNode* leaves = m_levels[5].data();
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* p = rgb + static_cast<ptrdiff_t>(y) * rowStride;
            for (int32_t x = 0; x < width; ++x, p += 3) {
                const uint8_t r = p[redByte], g = p[1], b = p[blueByte];
                OctreeNode& leaf =
                    leaves[kLeafBits.share[0][r] + kLeafBits.share[1][g] + kLeafBits.share[2][b]];
                if (leaf.count == 0) m_occupied.push_back(static_cast<uint16_t>(&leaf - leaves));
                leaf.sum[0] += r;
                leaf.sum[1] += g;
                leaf.sum[2] += b;
                ++leaf.count;
            }
        }
    }

    void Seed() {
        // Occupied leaves in ascending order, as a scan of all of them would meet them.
        std::sort(m_occupied.begin(), m_occupied.end());
        for (const int32_t leaf : m_occupied) {
            OctreeNode& node = m_levels[5][leaf];
            m_heap[++m_nItems] = HeapItem{5, static_cast<uint16_t>(leaf)};
            node.population = node.count;
            for (int level = 4; level >= 0; --level) {
                const int32_t below = leaf >> (3 * (4 - level));
                OctreeNode& ancestor = m_levels[level][below >> 3];
                ancestor.population += node.count;
                ancestor.childMask = static_cast<uint8_t>(ancestor.childMask | 1 << (below & 7));
            }
        }
        for (int32_t k = m_nItems; k >= 1; --k) SiftDown(k);
    }

    // Folds the least populated colour into its parent until at most `colours` remain.
    void Prune(int32_t colours) {
        while (m_nItems > colours) {
            const HeapItem top = m_heap[1];
            OctreeNode& child = Node(top);
            const HeapItem parentItem{static_cast<uint8_t>(top.level - 1),
                                      static_cast<uint16_t>(top.index >> 3)};
            OctreeNode& parent = Node(parentItem);
            if (parent.count != 0) {
                m_heap[1] = m_heap[m_nItems--];
            } else {
                m_heap[1] = parentItem;
            }
            parent.count += child.count;
            for (int ch = 0; ch < 3; ++ch) parent.sum[ch] += child.sum[ch];
            parent.childMask = static_cast<uint8_t>(parent.childMask & ~(1 << (top.index & 7)));
            SiftDown(1);
        }
    }

    // Numbers the colours depth first, higher child slots first, a node after its children.
    void WritePlanes(uint8_t planes[3][kPaletteEntries]) {
        int32_t next = 0;
        Walk(0, 0, planes, next);
    }

  private:
    OctreeNode& Node(HeapItem item) { return m_levels[item.level][item.index]; }

    void SiftDown(int32_t k) {
        const HeapItem item = m_heap[k];
        const uint32_t key = Node(item).population;
        while (k <= m_nItems / 2) {
            int32_t child = 2 * k;
            if (child < m_nItems &&
                Node(m_heap[child + 1]).population < Node(m_heap[child]).population) {
                ++child;
            }
            if (key <= Node(m_heap[child]).population) break;
            m_heap[k] = m_heap[child];
            k = child;
        }
        m_heap[k] = item;
    }

    void Walk(int level, int32_t index, uint8_t planes[3][kPaletteEntries], int32_t& next) {
        const OctreeNode& node = m_levels[level][index];
        for (int slot = 7; slot >= 0; --slot) {
            if (node.childMask & (1 << slot)) Walk(level + 1, index * 8 + slot, planes, next);
        }
        if (node.count != 0) {
            for (int ch = 0; ch < 3; ++ch) {
                planes[ch][next] =
                    static_cast<uint8_t>((node.sum[ch] + node.count / 2) / node.count);
            }
            ++next;
        }
    }

    std::array<std::vector<OctreeNode>, kLevels> m_levels;
    std::vector<HeapItem> m_heap;      // 1-based min-heap keyed on population
    std::vector<uint16_t> m_occupied;  // leaves with pixels, in the order first met
    int32_t m_nItems = 0;
};

}  // namespace

int32_t is5_QuantizeRGBTo8Bit(const uint8_t* rgb, int32_t width, int32_t height, int32_t rowStride,
                              uint8_t* out, int32_t outRowStride, int32_t colourCount,
                              uint8_t* palette, int32_t mode, int32_t errorLimit, uint32_t flags) {
    if (!rgb || !palette || width < 0 || height < 0) {
        is5_SetLastError(IS5_ERR_BAD_PARAM);
        return 0;
    }
    colourCount = std::clamp(colourCount, 1, kPaletteEntries);
    const int redByte = (flags & 1) ? 2 : 0;
    const int blueByte = (flags & 1) ? 0 : 2;

    // Channel planes in red, green, blue order; entries past the colours stay black.
    uint8_t planes[3][kPaletteEntries] = {};
    try {
        // One tree per thread, kept between calls: clearing what a picture touched is far
        // cheaper than zeroing 1.5 MB for every frame.
        thread_local std::unique_ptr<Octree> t_pTree;
        if (!t_pTree) t_pTree = std::make_unique<Octree>();
        Octree& tree = *t_pTree;
        tree.Count(rgb, width, height, rowStride, redByte, blueByte);
        tree.Seed();
        tree.Prune(colourCount);
        tree.WritePlanes(planes);
        tree.Clear();
    } catch (const std::bad_alloc&) {
        is5_SetLastError(IS5_ERR_MEMORY);
        return 0;
    }

    // The reserved byte of each entry is left as the caller had it.
    for (int k = 0; k < kPaletteEntries; ++k) {
        palette[k * 4 + 0] = planes[2][k];
        palette[k * 4 + 1] = planes[1][k];
        palette[k * 4 + 2] = planes[0][k];
    }
    return is5_RGBTo8BitDithered(rgb, width, height, rowStride, out, outRowStride, colourCount,
                                 palette, mode, errorLimit, flags);
}
