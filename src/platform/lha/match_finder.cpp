#include "platform/lha/match_finder.h"

namespace lha {
namespace {

// Tags are moved down once they pass this; the window and a read-ahead above it stay far
// below 2^32.
constexpr std::uint64_t kTagLimit = std::uint64_t(1) << 31;

}  // namespace

MatchFinder::Tables& MatchFinder::tables() {
    thread_local Tables t;
    return t;
}

MatchFinder::MatchFinder(const LhParams& p, ByteSource& in)
    : in_(in), window_(1u << p.dictBits), t_(tables()) {
    // Only the heads must start empty: a chain link is followed only from a position that
    // was entered in this stream, so the links of the others are never read.
    if (t_.head.empty() || t_.nextOrigin > kTagLimit) {
        t_.head.assign(std::size_t{1} << finder::kHashBits, 0);
        t_.nextOrigin = 0;
    }
    if (t_.prev.size() < kMaxWindow) t_.prev.resize(kMaxWindow);
    head_ = t_.head.data();
    prev_ = t_.prev.data();
    // Every tag of an earlier stream, and an empty entry (0), lies more than a window behind
    // this stream's first position. A multiple of the largest window, so that a tag's low bits
    // are its position's place in the chain links.
    origin_ = (t_.nextOrigin / kMaxWindow + 2) * kMaxWindow;
    buf_ = std::move(t_.buffer);
    // Eight bytes past the data may be read as part of a word and masked away.
    const std::size_t size = window_ + kReadAhead + kMaxMatch + 8;
    if (buf_.size() < size) {
        buf_.resize(size);
        std::memset(buf_.data(), 0, buf_.size());
    }
}

MatchFinder::~MatchFinder() {
    t_.nextOrigin = origin_ + end_;
    t_.buffer = std::move(buf_);
}

void MatchFinder::moveTagsDown(std::uint32_t by) {
    for (auto* table : {&t_.head, &t_.prev})
        for (std::uint32_t& v : *table) v = v > by ? v - by : 0;
    origin_ -= by;
}

bool MatchFinder::fill(std::uint64_t pos, std::size_t ahead) {
    if (origin_ + end_ + kReadAhead >= kTagLimit)
        moveTagsDown(
            static_cast<std::uint32_t>((origin_ + pos) / kMaxWindow * kMaxWindow - 2 * kMaxWindow));
    const std::size_t capacity = window_ + kReadAhead + kMaxMatch;
    while (!eof_ && end_ - pos < ahead) {
        if (capacity - (end_ - base_) < ahead - (end_ - pos)) {
            // Keep one window of history before `pos`; the rest moves out.
            const std::uint64_t keepFrom = pos > window_ ? pos - window_ : 0;
            const std::size_t drop = static_cast<std::size_t>(keepFrom - base_);
            std::memmove(buf_.data(), buf_.data() + drop,
                         static_cast<std::size_t>(end_ - keepFrom));
            base_ += drop;
        }
        const std::size_t room = capacity - static_cast<std::size_t>(end_ - base_);
        const std::size_t got = in_.read(&buf_[end_ - base_], room);
        if (got == 0) {
            eof_ = true;
            if (in_.error()) return false;
        }
        crc_ = crc16(crc_, &buf_[end_ - base_], got);
        end_ += got;
    }
    return true;
}

}  // namespace lha
