#pragma once
// A std::vector whose indexed access checks the index.
#include <cstddef>
#include <vector>

namespace zl::abap::util {

template <typename T> class range_check_vector : public std::vector<T> {
public:
    using std::vector<T>::vector;

    // Throws std::out_of_range outside the vector.
    T& operator[](std::size_t index) { return this->at(index); }
    const T& operator[](std::size_t index) const { return this->at(index); }
};

} // namespace zl::abap::util
