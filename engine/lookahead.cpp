// The helpers' walk of the schedule, their ring of results and the worker's
// side of it.
#include "engine/lookahead.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/geometry.h"

namespace umbra {
namespace {

// Results the helpers may hold ahead of the worker.
constexpr std::size_t kRingSize = 32;
// The memory the copies of the flags may take together.
constexpr std::size_t kFlagCopiesBudget = std::size_t{64} << 20;
// Fewer places than this in the ring (a very large grid whose flags each
// result keeps) leave too little to share: no lookahead then.
constexpr std::size_t kMinRing = 4;

std::size_t RingFor(const SampleGrid& grid, bool keepFlags) {
  if (!keepFlags) return kRingSize;
  const std::size_t bytes = std::max<std::size_t>(1, grid.ShadeFlags.size());
  return std::min(kRingSize, kFlagCopiesBudget / bytes);
}

}  // namespace

TProcessResult ShadeStep(const Site& site, const Scene& scene, const GroupSelection& Group1,
                         const GroupSelection& Group2, SampleGrid& grid, ScanContext& scan, double altitude_deg,
                         double azimuth_deg, const CastingIndex* index, CullingLists& lists, StepShading& out) {
  const point S = SunDirection(altitude_deg, azimuth_deg, FaceFrameOf(site, scene));
  if (!(S.z > 0)) return out.result = TProcessResult::WrongFace;
  const std::int64_t N = grid.PntsInSurface;
  // Without an inside point there is no share to give (never a division by zero).
  if (N <= 0) return out.result = TProcessResult::ProcessError;

  if (index != nullptr && index->Candidates(S, lists.group1, lists.group2)) {
    out.counts = scan.Scan(grid, Group1.Picked(lists.group1), Group2.Picked(lists.group2), S);
    ++out.culledSteps;
    out.candidates += static_cast<long long>(lists.group1.size() + lists.group2.size());
  } else {
    out.counts = scan.Scan(grid, Group1, Group2, S);
    if (index != nullptr) ++out.fullSteps;
  }
  const double n = static_cast<double>(N);
  out.pctA = FixPct(static_cast<double>(out.counts.G1 * 100) / n);
  out.pctB = FixPct(static_cast<double>(out.counts.G2 * 100) / n);
  out.pctTot = FixPct(static_cast<double>(out.counts.G12 * 100) / n);
  return out.result = TProcessResult::ProcessOK;
}

int RunThreadsSelected() { return EngineDefaults().threads; }

bool ShadingLookahead::Affordable(const SampleGrid& grid, bool keepFlags, int helpers) {
  if (keepFlags) return RingFor(grid, true) >= kMinRing;
  return grid.ShadeFlags.size() * static_cast<std::size_t>(std::max(1, helpers)) <= kFlagCopiesBudget;
}

ShadingLookahead::ShadingLookahead(Sources sources) : src_(std::move(sources)) {
  ringSize_ = RingFor(*src_.grid, src_.keepFlags);
  batch_ = std::max<std::size_t>(1, ringSize_ / 4);
  slots_.resize(ringSize_);
  for (std::size_t k = 0; k < ringSize_; ++k) {
    slots_[k].step = static_cast<std::size_t>(-1);
    if (src_.keepFlags) slots_[k].grid = *src_.grid;
  }
  const int helpers = std::max(1, src_.helpers);
  for (int h = 0; h < helpers; ++h) {
    lanes_.push_back(std::make_unique<Lane>(src_.reference));
    Lane& lane = *lanes_.back();
    if (!src_.keepFlags) {
      lane.grid = *src_.grid;
      lane.scan.CountOnly(lane.grid);  // only the counts of its scans are read
    } else if (src_.map != nullptr) {
      lane.map = *src_.map;
    }
  }
  dates_ = PlanDates(*src_.plan);
  try {
    for (auto& lane : lanes_) {
      Lane* l = lane.get();
      threads_.emplace_back([this, l] { HelperLoop(*l); });
    }
  } catch (...) {
    Stop();
    throw;
  }
}

ShadingLookahead::~ShadingLookahead() { Stop(); }

void ShadingLookahead::Stop() {
  {
    std::lock_guard<std::mutex> l(m_);
    stop_ = true;
  }
  helpersCv_.notify_all();
  workerCv_.notify_all();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

bool ShadingLookahead::NextStep(double& time, double& altitude_deg, double& azimuth_deg) {
  while (nextInDay_ >= day_.size()) {
    if (nextDate_ >= dates_.size()) return false;
    day_ = ScheduleDate(*src_.site, ds_, *src_.plan, dates_[nextDate_++]).steps;
    nextInDay_ = 0;
  }
  time = day_[nextInDay_++];
  CalcSun(*src_.site, ds_, time, altitude_deg, azimuth_deg);
  return true;
}

void ShadingLookahead::HelperLoop(Lane& lane) {
  for (;;) {
    std::size_t step = 0;
    Slot* slot = nullptr;
    {
      std::unique_lock<std::mutex> l(m_);
      // a step's place is free once the worker released it and its flags are counted
      auto canTake = [&] {
        return !exhausted_ && next_ < consumed_ + ringSize_ && !slots_[next_ % ringSize_].countPending;
      };
      ++spaceWaiters_;
      helpersCv_.wait(l, [&] { return stop_ || !countQueue_.empty() || canTake(); });
      --spaceWaiters_;
      if (stop_) return;
      if (!countQueue_.empty()) {
        Slot& counted = slots_[countQueue_.back()];
        countQueue_.pop_back();
        l.unlock();
        AddSunMapStep(lane.map, counted.grid);  // the slot stays as it is while pending
        l.lock();
        counted.countPending = false;
        const bool wake = spaceWaiters_ > 0;
        l.unlock();
        if (wake) helpersCv_.notify_all();
        continue;
      }
      double time = 0, altitude = 0, azimuth = 0;
      bool more = false;
      try {
        more = NextStep(time, altitude, azimuth);
      } catch (...) {
        more = false;  // the worker meets the same on its own walk, and computes the steps itself
      }
      if (!more) {
        exhausted_ = true;
        l.unlock();
        helpersCv_.notify_all();
        workerCv_.notify_all();
        return;
      }
      step = next_++;
      slot = &slots_[step % ringSize_];
      slot->step = step;
      slot->state = SlotState::Busy;
      slot->time = time;
      slot->altitude_deg = altitude;
      slot->azimuth_deg = azimuth;
      slot->error = nullptr;
      ++busy_;
    }

    // Outside the lock: the slot is this helper's until it is marked final.
    SlotState state = SlotState::Skipped;
    if (SunHighEnough(slot->altitude_deg, src_.controls->minAltitude())) {
      try {
        if (src_.probe) src_.probe(step);
        SampleGrid& grid = src_.keepFlags ? slot->grid : lane.grid;
        slot->result.shading = StepShading{};
        ShadeStep(*src_.site, *src_.scene, *src_.group1, *src_.group2, grid, lane.scan, slot->altitude_deg,
                  slot->azimuth_deg, src_.index, lane.lists, slot->result.shading);
        slot->result.grid = src_.keepFlags ? &slot->grid : nullptr;
        state = SlotState::Done;
      } catch (...) {
        slot->error = std::current_exception();
        state = SlotState::Failed;
      }
    }

    bool wake = false;
    {
      std::lock_guard<std::mutex> l(m_);
      slot->state = state;
      --busy_;
      if (state == SlotState::Failed) stop_ = true;  // the run ends at that step at the latest
      while (finalUpTo_ < next_ && Final(slots_[finalUpTo_ % ringSize_], finalUpTo_)) ++finalUpTo_;
      wake = workerWaiting_ && (finalUpTo_ > want_ || busy_ == 0 || stop_);
    }
    if (wake) workerCv_.notify_one();
  }
}

const ShadingLookahead::Slot& ShadingLookahead::WaitFor(std::unique_lock<std::mutex>& l, std::size_t step) {
  // Wait for a few results at once rather than wake for each.
  want_ = step + batch_ - 1;
  const Slot& s = slots_[step % ringSize_];
  auto ready = [&] {
    if (!Final(s, step)) return step >= next_ && (stop_ || exhausted_);  // never coming
    return finalUpTo_ > want_ || busy_ == 0 || stop_ || exhausted_;
  };
  if (!ready()) {
    if (spaceWaiters_ > 0 && next_ < consumed_ + ringSize_) helpersCv_.notify_all();
    workerWaiting_ = true;
    workerCv_.wait(l, ready);
    workerWaiting_ = false;
  }
  return s;
}

const ShadingLookahead::Result* ShadingLookahead::Take(std::size_t step, double time, double altitude_deg,
                                                       double azimuth_deg) {
  std::unique_lock<std::mutex> l(m_);
  const Slot& s = WaitFor(l, step);
  if (!Final(s, step)) return nullptr;
  if (s.state == SlotState::Failed) std::rethrow_exception(s.error);
  if (s.state == SlotState::Skipped) return nullptr;
  // The helpers walk the schedule as the worker does; a step found elsewhere
  // is computed by the worker rather than trusted.
  if (s.time != time || s.altitude_deg != altitude_deg || s.azimuth_deg != azimuth_deg) return nullptr;
  return &s.result;
}

void ShadingLookahead::CountLater(std::size_t step) {
  {
    std::lock_guard<std::mutex> l(m_);
    Slot& s = slots_[step % ringSize_];
    s.countPending = true;
    countQueue_.push_back(step % ringSize_);
  }
  helpersCv_.notify_one();
}

void ShadingLookahead::FinishCounting(SunMap& map) {
  Stop();
  // no helper runs now
  for (Slot& s : slots_) {
    if (!s.countPending) continue;
    AddSunMapStep(map, s.grid);
    s.countPending = false;
  }
  countQueue_.clear();
  for (const auto& lane : lanes_) {
    const SunMap& m = lane->map;
    if (m.empty() || m.litExisting.size() != map.litExisting.size()) continue;
    for (std::size_t k = 0; k < m.litExisting.size(); ++k) {
      map.litExisting[k] += m.litExisting[k];
      map.litWithProposal[k] += m.litWithProposal[k];
    }
    map.steps += m.steps;
  }
}

void ShadingLookahead::Pass(std::size_t step) {
  {
    std::unique_lock<std::mutex> l(m_);
    WaitFor(l, step);
  }
  Release(step);
}

void ShadingLookahead::Release(std::size_t step) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> l(m_);
    consumed_ = std::max(consumed_, step + 1);
    wake = spaceWaiters_ > 0 && next_ + batch_ <= consumed_ + ringSize_;
  }
  if (wake) helpersCv_.notify_all();
}

}  // namespace umbra
