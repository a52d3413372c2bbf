#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/crypto.h"

namespace kovo::platform::crypto {

namespace {

// Data is gathered into blocks of this size, so the worker wakes once per
// block rather than once per network read.
constexpr std::size_t kBlockBytes = 1 << 20;

class BackgroundHasher final : public Hasher {
 public:
  explicit BackgroundHasher(Hash hash) : inner_(makeHasher(hash)) {
    filling_.reserve(kBlockBytes);
    worker_ = std::thread([this] { run(); });
  }

  ~BackgroundHasher() override { stop(); }

  void update(std::string_view data) override {
    while (!data.empty()) {
      const std::size_t n = std::min(data.size(), kBlockBytes - filling_.size());
      filling_.append(data.substr(0, n));
      data.remove_prefix(n);
      if (filling_.size() == kBlockBytes) push();
    }
  }

  std::string finish() override {
    if (!filling_.empty()) push();
    stop();
    return inner_->finish();
  }

 private:
  void push() {
    std::unique_lock lock(mu_);
    spaceFree_.wait(lock, [&] { return pendingBytes_ + filling_.size() <= kMaxPendingHashBytes; });
    pendingBytes_ += filling_.size();
    queue_.push_back(std::move(filling_));
    if (!spare_.empty()) {
      filling_ = std::move(spare_.back());
      spare_.pop_back();
    }
    filling_.clear();
    filling_.reserve(kBlockBytes);
    work_.notify_one();
  }

  void stop() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    work_.notify_one();
    if (worker_.joinable()) worker_.join();
  }

  void run() {
    std::unique_lock lock(mu_);
    while (true) {
      work_.wait(lock, [&] { return done_ || !queue_.empty(); });
      if (queue_.empty()) return;  // done, and everything hashed
      std::string block = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      inner_->update(block);
      lock.lock();
      pendingBytes_ -= block.size();
      block.clear();
      if (spare_.size() < 2) spare_.push_back(std::move(block));
      spaceFree_.notify_one();
    }
  }

  std::unique_ptr<Hasher> inner_;
  std::string filling_;  // the producer's own

  std::mutex mu_;
  std::condition_variable work_, spaceFree_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;
  std::size_t pendingBytes_ = 0;
  bool done_ = false;
  std::thread worker_;
};

}  // namespace

std::unique_ptr<Hasher> makeBackgroundHasher(Hash hash) { return std::make_unique<BackgroundHasher>(hash); }

}  // namespace kovo::platform::crypto
