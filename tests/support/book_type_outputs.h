// The three media outputs of a book type getter, prefilled so that a test
// sees which ones the call stored into.
#pragma once

#include <ostream>

namespace kelmora_test {

constexpr int untouched = 77;

struct Outputs {
    int plus_r = untouched, plus_r_dl = untouched, plus_rw = untouched;
    bool operator==(const Outputs &o) const {
        return plus_r == o.plus_r && plus_r_dl == o.plus_r_dl && plus_rw == o.plus_rw;
    }
};

inline std::ostream &operator<<(std::ostream &os, const Outputs &o) {
    return os << "{" << o.plus_r << ", " << o.plus_r_dl << ", " << o.plus_rw << "}";
}

}  // namespace kelmora_test
