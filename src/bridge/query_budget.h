// The bytes the page requests of one browser may hold while they wait for the host: each
// request text the pending table keeps (and hands to the host's request callback) is charged to
// the budget until the last holder of the query lets it go. A page that keeps asking with huge
// requests and no answers can then pin no more of the host's memory than the budget; its further
// requests fail at once instead.
//
// Threads: any; the count is atomic. A charge may outlive the budget it came from.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

namespace dz {

namespace bridge {

class QueryBudget {
 public:
  // What a request takes besides its text: its entry, its closure and the router's record.
  static constexpr size_t kEntryBytes = 512;

  // Bytes taken from a budget, given back when the charge goes (or is moved out of).
  class Charge {
   public:
    Charge() = default;
    Charge(Charge&& other) noexcept;
    Charge& operator=(Charge&& other) noexcept;
    Charge(const Charge&) = delete;
    Charge& operator=(const Charge&) = delete;
    ~Charge();

    size_t bytes() const { return bytes_; }

   private:
    friend class QueryBudget;
    Charge(std::shared_ptr<std::atomic<size_t>> used, size_t bytes)
        : used_(std::move(used)), bytes_(bytes) {}
    void GiveBack();

    std::shared_ptr<std::atomic<size_t>> used_;
    size_t bytes_ = 0;
  };

  explicit QueryBudget(size_t limit_bytes)
      : limit_(limit_bytes), used_(std::make_shared<std::atomic<size_t>>(0)) {}

  static size_t CostOf(size_t text_bytes) { return text_bytes + kEntryBytes; }
  // Whether a request of |text_bytes| would fit now.
  bool HasRoomFor(size_t text_bytes) const;
  // Takes the cost of a request of |text_bytes|; false (nothing taken) when it would pass the
  // limit.
  bool Take(size_t text_bytes, Charge* charge);

  size_t used() const { return used_->load(); }
  size_t limit() const { return limit_; }

 private:
  const size_t limit_;
  const std::shared_ptr<std::atomic<size_t>> used_;
};

}  // namespace bridge

}  // namespace dz
