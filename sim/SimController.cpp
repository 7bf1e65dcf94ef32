/*
 * Runs a SimEngine behind a PtyLink on a background thread and logs the traffic. Start builds the
 * engine, opens the link and registers it if asked, then launches the thread; Stop ends the loop,
 * joins the thread and destroys the link. control_ guards link_, engineLock_ guards the engine
 * shared with the loop, and logLock_ guards the log. The event callbacks take only logLock_, so
 * Stop can hold control_ while it joins.
 */
#include "sim/SimController.h"

#include <chrono>

#include "platform/serial/PortFolder.h"
#include "sim/PtyLink.h"
#include "sim/SimEeprom.h"

SimController::SimController() : engine_(std::make_unique<SimEngine>()) {}

SimController::~SimController() { Stop(); }

bool SimController::Start(const SimOptions& options, QString* error) {
  std::lock_guard<std::mutex> control(control_);
  auto fail = [&](const std::string& message) {
    if (error) *error = QString::fromStdString(message);
    link_.reset();
    return false;
  };
  if (link_) return fail("the simulated controller is already running");
  {
    std::lock_guard<std::mutex> lock(engineLock_);
    engine_ = std::make_unique<SimEngine>(options.seed, options.profile, options.faults);
    engine_->DrawProfiles(options.values);
    // Set after the drawn values, so a loaded profile's images have the last word.
    for (const SimOptions::Profile& p : options.loaded) engine_->SetProfileImages(p.profile, p.servo, p.misc);
    AttachEepromFile(*engine_, options.eepromPath);
  }
  ClearLog();

  link_ = std::make_unique<PtyLink>(*engine_, &engineLock_);
  std::string why;
  if (!link_->Open(&why)) return fail("cannot create the simulated port: " + why);
  if (!options.tracePath.empty() && !link_->OpenTrace(options.tracePath, &why)) return fail(why);
  // A negative number skips the port folder altogether, leaving the port reachable through
  // DevicePath only.
  if (options.comNumber >= 0) {
    const QString folder = options.portDir.empty() ? PortFolder::Path() : QString::fromStdString(options.portDir);
    QString unsafe;
    if (!PortFolder::Prepare(folder, options.portDir.empty() && PortFolder::IsDefault(), &unsafe))
      return fail(unsafe.toStdString());
    if (!link_->Register(folder.toLocal8Bit().toStdString(), options.comNumber, &why)) return fail(why);
  }
  // Pacing and events are set before the thread starts, because the loop reads both without a
  // lock.
  link_->SetPacing(options.lineRate, options.replyDelayMs);

  PtyLink::Events events;
  events.request = [this](std::int64_t usec, const std::vector<std::uint8_t>& frame) {
    {
      std::lock_guard<std::mutex> lock(logLock_);
      requests_.push_back(SimLogged{usec, frame, {}, false, false});
      // The log keeps the newest kLogLimit entries while the counter goes on, so waiting for a
      // count above the limit still works.
      if (requests_.size() > kLogLimit) requests_.pop_front();
      ++requestsSeen_;
    }
    logged_.notify_all();
  };
  events.reply = [this](std::int64_t usec, const SimReply& reply) {
    {
      std::lock_guard<std::mutex> lock(logLock_);
      replies_.push_back(SimLogged{usec, reply.frame, reply.wire, reply.corrupted, reply.dropped});
      if (replies_.size() > kLogLimit) replies_.pop_front();
      ++repliesSeen_;
    }
    logged_.notify_all();
  };
  link_->SetEvents(std::move(events));
  // The thread holds a plain pointer to the link; Stop joins it before resetting link_.
  thread_ = std::thread([link = link_.get()] { link->Run(); });
  return true;
}

void SimController::Stop() {
  std::lock_guard<std::mutex> control(control_);
  if (!link_) return;
  // This only queues a byte, so the join must follow before the link can go.
  link_->RequestStop();
  if (thread_.joinable()) thread_.join();
  link_.reset();  // removes the entry and closes the pty
}

bool SimController::IsRunning() const {
  std::lock_guard<std::mutex> control(control_);
  return link_ != nullptr;
}

QString SimController::DevicePath() const {
  std::lock_guard<std::mutex> control(control_);
  return link_ ? QString::fromStdString(link_->DevicePath()) : QString();
}

int SimController::ComNumber() const {
  std::lock_guard<std::mutex> control(control_);
  return link_ ? link_->ComNumber() : 0;
}

QString SimController::EntryPath() const {
  std::lock_guard<std::mutex> control(control_);
  return link_ ? QString::fromStdString(link_->EntryPath()) : QString();
}

std::vector<SimLogged> SimController::Requests() const {
  std::lock_guard<std::mutex> lock(logLock_);
  return {requests_.begin(), requests_.end()};
}

std::vector<SimLogged> SimController::Replies() const {
  std::lock_guard<std::mutex> lock(logLock_);
  return {replies_.begin(), replies_.end()};
}

void SimController::ClearLog() {
  std::lock_guard<std::mutex> lock(logLock_);
  requests_.clear();
  replies_.clear();
  requestsSeen_ = 0;
  repliesSeen_ = 0;
}

// `seen` is a reference to one of the counters, so each wakeup rereads it under logLock_. The
// counts run from the last ClearLog, not from the call.
bool SimController::WaitFor(const std::size_t& seen, std::size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(logLock_);
  return logged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return seen >= count; });
}

bool SimController::WaitForRequests(std::size_t count, int timeoutMs) {
  return WaitFor(requestsSeen_, count, timeoutMs);
}

bool SimController::WaitForReplies(std::size_t count, int timeoutMs) {
  return WaitFor(repliesSeen_, count, timeoutMs);
}

// The constructor makes an engine and Stop keeps it, so this also answers before Start and after
// Stop.
int SimController::ActiveProfile() const {
  std::lock_guard<std::mutex> lock(engineLock_);
  return engine_->ActiveProfile();
}

std::array<std::uint16_t, SimEngine::kMotors> SimController::Motors() const {
  std::lock_guard<std::mutex> lock(engineLock_);
  return engine_->Motors();
}

SimCounters SimController::Counters() const {
  std::lock_guard<std::mutex> lock(engineLock_);
  return engine_->Counters();
}

void SimController::Unplug() {
  std::lock_guard<std::mutex> control(control_);
  if (!link_) return;
  link_->RequestUnplug();
  // Waits up to five seconds for the loop to close the pty. Holding control_ meanwhile keeps Stop
  // from destroying the link.
  link_->WaitUnplugged(5000);
}

bool SimController::IsUnplugged() const {
  std::lock_guard<std::mutex> control(control_);
  return link_ && link_->Unplugged();
}
