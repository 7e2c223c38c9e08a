#pragma once
// The -lh5-, -lh6- and -lh7- methods are one algorithm with three parameter sets: a sliding
// dictionary of 2^dictBits bytes, NP position codes whose table count takes pBits bits.

#include <cstdint>
#include <optional>
#include <string_view>

namespace lha {

enum class Method { Stored, Lh5, Lh6, Lh7, Directory };

struct LhParams {
    int dictBits;  // window 8, 32 or 64 KiB
    int np;        // position-code alphabet
    int pBits;     // width of the P-table count
};

constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 256;
constexpr int kNumC = 510;  // 256 literals + 254 match lengths
constexpr int kNumT = 19;
constexpr int kCBits = 9;
constexpr int kTBits = 5;
constexpr int kMaxCodeLength = 16;

constexpr LhParams paramsFor(Method m) {
    switch (m) {
        case Method::Lh6:
            return {15, 16, 5};
        case Method::Lh7:
            return {16, 17, 5};
        default:
            return {13, 14, 4};
    }
}

// "-lh5-" and friends; nullopt for methods this library does not handle.
[[nodiscard]] std::optional<Method> methodFromId(std::string_view id);
// The five-character id written in headers.
const char* methodId(Method m);

}  // namespace lha
