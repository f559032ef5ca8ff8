// A group of polygons in one block of memory: every vertex of every polygon
// in one vector, and where each polygon starts. A year's scans read the same
// hundreds of thousands of polygons at every step; one allocation per polygon
// would cost a header and a pointer chase each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/model.h"

namespace umbra {

// One polygon's vertices, read in place: valid while the store (or the
// pntarr) it was taken from is neither changed nor destroyed.
class PolygonView {
 public:
  PolygonView() = default;
  PolygonView(const point* first, std::size_t count) : data_(first), size_(count) {}
  // implicit: a polygon held on its own reads the same way
  PolygonView(const pntarr& ply) : data_(ply.data()), size_(ply.size()) {}

  const point* begin() const { return data_; }
  const point* end() const { return data_ + size_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const point& operator[](std::size_t i) const { return data_[i]; }
  const point& front() const { return data_[0]; }
  const point& back() const { return data_[size_ - 1]; }

 private:
  const point* data_ = nullptr;
  std::size_t size_ = 0;
};

class PolygonStore {
 public:
  PolygonStore() : starts_{0} {}
  explicit PolygonStore(const PolygonList& list) : PolygonStore() {
    std::size_t total = 0;
    for (const pntarr& ply : list) total += ply.size();
    if (total > UINT32_MAX) throw std::length_error("PolygonStore: more than 2^32 - 1 vertices");
    points_.reserve(total);
    starts_.reserve(list.size() + 1);
    for (const pntarr& ply : list) Append(ply);
  }

  void Append(PolygonView ply) {
    if (points_.size() + ply.size() > UINT32_MAX) throw std::length_error("PolygonStore: more than 2^32 - 1 vertices");
    points_.insert(points_.end(), ply.begin(), ply.end());
    starts_.push_back(static_cast<std::uint32_t>(points_.size()));
  }

  std::size_t size() const { return starts_.size() - 1; }
  bool empty() const { return size() == 0; }
  std::size_t vertices() const { return points_.size(); }
  PolygonView operator[](std::size_t i) const {
    return PolygonView(points_.data() + starts_[i], starts_[i + 1] - starts_[i]);
  }

  // A copy as separate polygons, for code that keeps them so.
  PolygonList ToList() const {
    PolygonList out;
    out.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) out.emplace_back((*this)[i].begin(), (*this)[i].end());
    return out;
  }

 private:
  std::vector<point> points_;
  std::vector<std::uint32_t> starts_;  // polygon i is points_[starts_[i] .. starts_[i + 1])
};

}  // namespace umbra
