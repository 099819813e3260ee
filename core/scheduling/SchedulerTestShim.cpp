#include "core/scheduling/SchedulerTestShim.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <semaphore>
#include <vector>

#include "platform/Bundle.hpp"
#include "platform/NotificationCenter.hpp"

namespace riro::SchedulerTestShim {
namespace {

using Semaphore = std::counting_semaphore<>;

// Waits on `semaphore` for up to `seconds`, which may be anything a caller passes.
bool waitFor(Semaphore& semaphore, double seconds) {
  // A century is "for ever" here, and keeps the deadline from overflowing the clock.
  constexpr double kLongestWait = 100.0 * 365 * 24 * 3600;
  if (!(seconds > 0)) return semaphore.try_acquire();
  const auto wait = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(std::min(seconds, kLongestWait)));
  return semaphore.try_acquire_until(std::chrono::steady_clock::now() + wait);
}

// Removes its observers however the handshake ends.
class Observers {
 public:
  explicit Observers(platform::NotificationCenter& center) : center_(center) {}
  ~Observers() {
    for (const auto token : tokens_) center_.removeObserver(token);
  }
  Observers(const Observers&) = delete;
  Observers& operator=(const Observers&) = delete;

  void signalOn(std::string name, std::shared_ptr<Semaphore> semaphore) {
    tokens_.push_back(center_.addObserver(std::move(name), [semaphore] { semaphore->release(); }));
  }

 private:
  platform::NotificationCenter& center_;
  std::vector<platform::NotificationCenter::ObserverToken> tokens_;
};

}  // namespace

std::string notificationPrefix() {
  if (auto identifier = platform::runningBundleIdentifier()) return *identifier;
  return std::string(RiroVarudozadiConstants::defaultBundleIdentifier);
}

bool performHeadlessHandshake(double timeoutAck, double timeoutRecon) {
  auto& center = platform::NotificationCenter::defaultCenter();
  const std::string prefix = notificationPrefix();
  // Shared with the observers, so a notice posted on another thread while this call returns
  // never touches a destroyed semaphore.
  const auto acknowledged = std::make_shared<Semaphore>(0);
  const auto reconciled = std::make_shared<Semaphore>(0);

  Observers observers(center);
  observers.signalOn(prefix + std::string(runBackupHandlerAckSuffix), acknowledged);
  observers.signalOn(prefix + std::string(uploadsReconciledSuffix), reconciled);
  center.post(prefix + std::string(runBackupRequestedSuffix));

  if (!waitFor(*acknowledged, timeoutAck)) return false;
  return waitFor(*reconciled, timeoutRecon);
}

}  // namespace riro::SchedulerTestShim
