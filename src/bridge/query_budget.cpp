#include "bridge/query_budget.h"

#include <utility>

namespace dz {

namespace bridge {

QueryBudget::Charge::Charge(Charge&& other) noexcept
    : used_(std::move(other.used_)), bytes_(other.bytes_) {
  other.bytes_ = 0;
}

QueryBudget::Charge& QueryBudget::Charge::operator=(Charge&& other) noexcept {
  if (this != &other) {
    GiveBack();
    used_ = std::move(other.used_);
    bytes_ = other.bytes_;
    other.bytes_ = 0;
  }
  return *this;
}

QueryBudget::Charge::~Charge() {
  GiveBack();
}

void QueryBudget::Charge::GiveBack() {
  if (used_ && bytes_)
    used_->fetch_sub(bytes_);
  used_.reset();
  bytes_ = 0;
}

bool QueryBudget::HasRoomFor(size_t text_bytes) const {
  const size_t cost = CostOf(text_bytes);
  return cost >= text_bytes && cost <= limit_ && used_->load() <= limit_ - cost;
}

bool QueryBudget::Take(size_t text_bytes, Charge* charge) {
  const size_t cost = CostOf(text_bytes);
  if (cost < text_bytes || cost > limit_)
    return false;
  size_t used = used_->load();
  do {
    if (used > limit_ - cost)
      return false;
  } while (!used_->compare_exchange_weak(used, used + cost));
  *charge = Charge(used_, cost);
  return true;
}

}  // namespace bridge

}  // namespace dz
