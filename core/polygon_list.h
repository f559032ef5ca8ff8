// A group of casting polygons, in file order, in one block of memory: every
// vertex of every polygon in one vector, and where each polygon starts. A
// city's context model has hundreds of thousands of polygons and a year's
// scans read all of them at every step; one allocation per polygon would
// cost a header and a pointer chase each, from reading the files to the
// last scan.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "core/point.h"

namespace umbra {

// One polygon's vertices, read in place: valid while the list (or the
// pntarr) it was taken from keeps its polygons. A pntarr reads the same way.
using PolygonView = std::span<const point>;
// The same with its coordinates writable (the number of vertices is fixed).
using PolygonSpan = std::span<point>;

// Two polygons are equal when their vertices are, in order, however each
// is held.
inline bool operator==(PolygonView a, PolygonView b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

class PolygonList {
 public:
  PolygonList() : starts_{0} {}
  PolygonList(std::initializer_list<pntarr> polygons) : PolygonList() {
    std::size_t total = 0;
    for (PolygonView ply : polygons) total += ply.size();
    reserve(polygons.size(), total);
    for (PolygonView ply : polygons) push_back(ply);
  }

  // Appends a copy of a polygon (one of this list's own too).
  void push_back(PolygonView ply) {
    if (points_.size() + ply.size() > UINT32_MAX) throw std::length_error("PolygonList: more than 2^32 - 1 vertices");
    if (!ply.empty() && ply.data() >= points_.data() && ply.data() < points_.data() + points_.size()) {
      const pntarr copy(ply.begin(), ply.end());  // growing may move the vertices read
      points_.insert(points_.end(), copy.begin(), copy.end());
    } else {
      points_.insert(points_.end(), ply.begin(), ply.end());
    }
    starts_.push_back(static_cast<std::uint32_t>(points_.size()));
  }
  void push_back(std::initializer_list<point> ply) { push_back(PolygonView(ply.begin(), ply.size())); }
  // Appends every polygon of another list.
  void append(const PolygonList& other) {
    if (points_.size() + other.points_.size() > UINT32_MAX)
      throw std::length_error("PolygonList: more than 2^32 - 1 vertices");
    const auto base = static_cast<std::uint32_t>(points_.size());
    points_.insert(points_.end(), other.points_.begin(), other.points_.end());
    for (std::size_t i = 1; i < other.starts_.size(); ++i) starts_.push_back(base + other.starts_[i]);
  }
  void reserve(std::size_t polygons, std::size_t vertices) {
    starts_.reserve(polygons + 1);
    points_.reserve(vertices);
  }
  void clear() {
    points_.clear();
    starts_.assign(1, 0);
  }
  // Drops the last polygon.
  void pop_back() {
    starts_.pop_back();
    points_.resize(starts_.back());
  }

  // Replaces each polygon, in order, by what edit(polygon, scratch) makes
  // of it: nullopt drops it; a view of the polygon itself keeps it; a view
  // of scratch (cleared before each call) replaces it. Done in place while
  // the results fit where the polygons were, so that a group of hundreds of
  // thousands is not held twice; a copy is made only from a polygon that
  // grows past the room behind it.
  template <class Edit>
  void rewrite(Edit edit) {
    pntarr scratch;
    std::vector<point> grown;  // used from the first polygon that does not fit in place
    bool inPlace = true;
    std::size_t w = 0, kept = 0;
    std::size_t b = starts_[0];
    const std::size_t n = size();
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t e = starts_[i + 1];  // read before starts_[kept + 1] is written
      scratch.clear();
      const std::optional<PolygonView> keep = edit(PolygonView(points_.data() + b, e - b), scratch);
      b = e;
      if (!keep) continue;
      if (inPlace && w + keep->size() > e) {
        inPlace = false;
        grown.reserve(points_.size() + keep->size());
        grown.assign(points_.begin(), points_.begin() + static_cast<std::ptrdiff_t>(w));
      }
      if (w + keep->size() > UINT32_MAX) throw std::length_error("PolygonList: more than 2^32 - 1 vertices");
      if (!inPlace) {
        grown.insert(grown.end(), keep->begin(), keep->end());
      } else if (keep->data() != points_.data() + w) {
        // moves towards the front (or out of scratch): never onto what is still to be read
        std::copy(keep->begin(), keep->end(), points_.begin() + static_cast<std::ptrdiff_t>(w));
      }
      w += keep->size();
      starts_[++kept] = static_cast<std::uint32_t>(w);
    }
    if (inPlace) {
      points_.resize(w);
    } else {
      points_.swap(grown);
    }
    starts_.resize(kept + 1);
  }

  std::size_t size() const { return starts_.size() - 1; }
  bool empty() const { return size() == 0; }
  // Vertices of all the polygons together.
  std::size_t vertices() const { return points_.size(); }
  PolygonView operator[](std::size_t i) const {
    return PolygonView(points_.data() + starts_[i], starts_[i + 1] - starts_[i]);
  }
  PolygonSpan operator[](std::size_t i) { return PolygonSpan(points_.data() + starts_[i], starts_[i + 1] - starts_[i]); }
  PolygonView front() const { return (*this)[0]; }
  PolygonSpan front() { return (*this)[0]; }
  PolygonView back() const { return (*this)[size() - 1]; }
  PolygonSpan back() { return (*this)[size() - 1]; }
  // Every vertex of every polygon, in order: for a change applied to all
  // points alike (a move into another frame).
  std::span<const point> points() const { return points_; }
  std::span<point> points() { return points_; }

  friend bool operator==(const PolygonList& a, const PolygonList& b) {
    return a.starts_ == b.starts_ && a.points_ == b.points_;
  }

  // Walks the polygons in order, giving a view of each.
  template <class List, class View>
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = View;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = View;
    Iterator() = default;
    Iterator(List* list, std::size_t i) : list_(list), i_(i) {}
    View operator*() const { return (*list_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++i_;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.i_ == b.i_; }

   private:
    List* list_ = nullptr;
    std::size_t i_ = 0;
  };
  using const_iterator = Iterator<const PolygonList, PolygonView>;
  using iterator = Iterator<PolygonList, PolygonSpan>;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  iterator begin() { return {this, 0}; }
  iterator end() { return {this, size()}; }

 private:
  std::vector<point> points_;
  std::vector<std::uint32_t> starts_;  // polygon i is points_[starts_[i] .. starts_[i + 1])
};

}  // namespace umbra
